#include "shortcuts/square_logo.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvane::shortcuts {
namespace {

struct Tap {
  std::uint32_t source;  // index in the image (not the canvas)
  float weight;
};

// For each output index: the image pixels it draws from along one axis.
// `canvas` is the square's side, `offset` where the image starts on it and
// `length` the image's extent; canvas pixels outside the image are
// transparent and contribute nothing.
std::vector<std::vector<Tap>> axis_taps(std::uint32_t canvas, std::uint32_t offset, std::uint32_t length,
                                        std::uint32_t out) {
  std::vector<std::vector<Tap>> taps(out);
  const double scale = static_cast<double>(canvas) / out;
  auto add = [&](std::vector<Tap>& list, std::int64_t canvas_index, double weight) {
    const std::int64_t image_index = canvas_index - offset;
    if (weight <= 0 || image_index < 0 || image_index >= length) return;
    list.push_back({static_cast<std::uint32_t>(image_index), static_cast<float>(weight)});
  };
  for (std::uint32_t o = 0; o < out; ++o) {
    if (scale >= 1.0) {
      const double start = o * scale;
      const double end = (o + 1) * scale;
      const auto first = static_cast<std::int64_t>(std::floor(start));
      const auto last = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(end)), canvas);
      for (std::int64_t i = first; i < last; ++i) {
        const double overlap = std::min<double>(end, i + 1) - std::max<double>(start, i);
        add(taps[o], i, overlap / scale);
      }
    } else {
      const double centre = (o + 0.5) * scale - 0.5;
      const double floor_c = std::floor(centre);
      const double frac = centre - floor_c;
      const auto clamp = [&](std::int64_t i) { return std::clamp<std::int64_t>(i, 0, canvas - 1); };
      const auto i0 = clamp(static_cast<std::int64_t>(floor_c));
      const auto i1 = clamp(static_cast<std::int64_t>(floor_c) + 1);
      if (i0 == i1) {
        add(taps[o], i0, 1.0);
      } else {
        add(taps[o], i0, 1.0 - frac);
        add(taps[o], i1, frac);
      }
    }
  }
  return taps;
}

}  // namespace

RgbaImage render_centered_square(const RgbaImage& image, std::uint32_t side) {
  const std::uint32_t canvas = std::max(image.width, image.height);
  RgbaImage out = blank_image(side, side);
  if (canvas == 0 || side == 0) return out;

  const auto columns = axis_taps(canvas, (canvas - image.width) / 2, image.width, side);
  const auto rows = axis_taps(canvas, (canvas - image.height) / 2, image.height, side);

  // Each source row is resampled horizontally once, then spread over the
  // output rows that draw from it.
  std::vector<std::vector<std::pair<std::uint32_t, float>>> row_targets(image.height);
  for (std::uint32_t oy = 0; oy < side; ++oy) {
    for (const Tap& tap : rows[oy]) row_targets[tap.source].push_back({oy, tap.weight});
  }

  std::vector<float> acc(std::size_t{side} * side * 4, 0.0f);
  std::vector<float> line(std::size_t{side} * 4);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    if (row_targets[y].empty()) continue;
    std::fill(line.begin(), line.end(), 0.0f);
    for (std::uint32_t ox = 0; ox < side; ++ox) {
      float* l = &line[std::size_t{ox} * 4];
      for (const Tap& tap : columns[ox]) {
        const std::uint8_t* p = image.at(tap.source, y);
        const float alpha = p[3] * tap.weight;
        l[0] += p[0] * alpha / 255.0f;
        l[1] += p[1] * alpha / 255.0f;
        l[2] += p[2] * alpha / 255.0f;
        l[3] += alpha;
      }
    }
    for (const auto& [oy, weight] : row_targets[y]) {
      float* a = &acc[std::size_t{oy} * side * 4];
      for (std::size_t i = 0; i < line.size(); ++i) a[i] += line[i] * weight;
    }
  }

  for (std::size_t i = 0; i < std::size_t{side} * side; ++i) {
    const float* a = &acc[i * 4];
    std::uint8_t* p = &out.pixels[i * 4];
    const float alpha = std::clamp(a[3], 0.0f, 255.0f);
    p[3] = static_cast<std::uint8_t>(std::lround(alpha));
    if (p[3] == 0) continue;  // fully transparent stays (0, 0, 0, 0)
    for (int c = 0; c < 3; ++c) {
      p[c] = static_cast<std::uint8_t>(std::lround(std::clamp(a[c] * 255.0f / a[3], 0.0f, 255.0f)));
    }
  }
  return out;
}

RgbaImage square_logo(const RgbaImage& image, std::uint32_t max_side) {
  const std::uint32_t side = std::min(std::max(image.width, image.height), max_side);
  return render_centered_square(image, side);
}

}  // namespace corvane::shortcuts
