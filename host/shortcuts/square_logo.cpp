/*
 * Centres an image on a transparent square whose side is its longer side, then resamples that
 * square to a requested side without ever building the square canvas. axis_taps turns each output
 * index into weighted image indices along one axis. SquareRenderer resamples each incoming source
 * row once with the column taps, then adds the result, scaled, into every accumulator row that the
 * row taps name. Rows must arrive top first, and finish turns the premultiplied sums back into
 * straight RGBA.
 */
#include "shortcuts/square_logo.h"

#include <algorithm>
#include <cmath>

namespace corvane::shortcuts {
namespace {

// For each output index: the image pixels it draws from along one axis.
// `canvas` is the square's side, `offset` where the image starts on it and
// `length` the image's extent; canvas pixels outside the image are
// transparent and contribute nothing.
std::vector<std::vector<ResampleTap>> axis_taps(std::uint32_t canvas, std::uint32_t offset,
                                                std::uint32_t length, std::uint32_t out) {
  std::vector<std::vector<ResampleTap>> taps(out);
  // Canvas pixels per output pixel: at least 1 when shrinking or keeping the size, below 1 when
  // enlarging.
  const double scale = static_cast<double>(canvas) / out;
  auto add = [&](std::vector<ResampleTap>& list, std::int64_t canvas_index, double weight) {
    const std::int64_t image_index = canvas_index - offset;
    // Taps in the transparent margin, or with no weight, are dropped, so margin pixels add nothing
    // to colour or alpha.
    if (weight <= 0 || image_index < 0 || image_index >= length) return;
    list.push_back({static_cast<std::uint32_t>(image_index), static_cast<float>(weight)});
  };
  for (std::uint32_t o = 0; o < out; ++o) {
    // Area averaging: output o covers canvas span [o*scale, (o+1)*scale), and each pixel in it
    // gets its overlap divided by scale, so the weights sum to 1. For canvas 2000 and out 512,
    // scale is 3.90625, so output 0 takes pixels 0 to 2 at 0.256 each and pixel 3 at 0.232.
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
      // Bilinear: the output pixel's centre in canvas coordinates. Centres before the first pixel
      // or past the last are clamped to the edge pixel.
      const double centre = (o + 0.5) * scale - 0.5;
      const double floor_c = std::floor(centre);
      const double frac = centre - floor_c;
      const auto clamp = [&](std::int64_t i) { return std::clamp<std::int64_t>(i, 0, canvas - 1); };
      const auto i0 = clamp(static_cast<std::int64_t>(floor_c));
      const auto i1 = clamp(static_cast<std::int64_t>(floor_c) + 1);
      // Both neighbours were clamped onto one edge pixel, so it gets a single tap of full weight.
      if (i0 == i1) {
        add(taps[o], i0, 1.0);
      } else {
        // When frac is 0, the second tap has weight 0 and add drops it.
        add(taps[o], i0, 1.0 - frac);
        add(taps[o], i1, frac);
      }
    }
  }
  return taps;
}

}  // namespace

SquareRenderer::SquareRenderer(std::uint32_t width, std::uint32_t height, std::uint32_t side)
    : height_(height), side_(side) {
  const std::uint32_t canvas = std::max(width, height);
  // Centring: for a 300 x 100 image the canvas is 300 and the image rows start at (300 - 100) / 2
  // = 100. An odd difference puts the extra pixel after the image.
  columns_ = axis_taps(canvas, (canvas - width) / 2, width, side);
  const auto rows = axis_taps(canvas, (canvas - height) / 2, height, side);
  // Each source row is resampled horizontally once, then spread over the
  // output rows that draw from it.
  row_targets_.resize(height);
  for (std::uint32_t oy = 0; oy < side; ++oy) {
    // Inverts the per-output-row taps. Here a tap's source field holds the output row, and its
    // weight is this source row's share in that row.
    for (const ResampleTap& tap : rows[oy]) row_targets_[tap.source].push_back({oy, tap.weight});
  }
  // acc_ holds side x side premultiplied RGBA sums; line_ holds one horizontally resampled row.
  acc_.assign(std::size_t{side} * side * 4, 0.0f);
  line_.resize(std::size_t{side} * 4);
}

void SquareRenderer::add_row(const std::uint8_t* rgba) {
  // The counter advances even for rows that no output draws from, so later rows stay aligned.
  if (next_row_ >= height_) return;
  const auto& targets = row_targets_[next_row_++];
  if (targets.empty()) return;
  std::fill(line_.begin(), line_.end(), 0.0f);
  for (std::uint32_t ox = 0; ox < side_; ++ox) {
    float* l = &line_[std::size_t{ox} * 4];
    for (const ResampleTap& tap : columns_[ox]) {
      const std::uint8_t* p = rgba + std::size_t{tap.source} * 4;
      // Colour is weighted by alpha before summing, so transparent pixels add no colour and cannot
      // darken an edge.
      const float alpha = p[3] * tap.weight;
      l[0] += p[0] * alpha / 255.0f;
      l[1] += p[1] * alpha / 255.0f;
      l[2] += p[2] * alpha / 255.0f;
      l[3] += alpha;
    }
  }
  for (const ResampleTap& target : targets) {
    float* a = &acc_[std::size_t{target.source} * side_ * 4];
    for (std::size_t i = 0; i < line_.size(); ++i) a[i] += line_[i] * target.weight;
  }
}

RgbaImage SquareRenderer::finish() const {
  RgbaImage out = blank_image(side_, side_);
  for (std::size_t i = 0; i < std::size_t{side_} * side_; ++i) {
    const float* a = &acc_[i * 4];
    std::uint8_t* p = &out.pixels[i * 4];
    p[3] = static_cast<std::uint8_t>(std::lround(std::clamp(a[3], 0.0f, 255.0f)));
    if (p[3] == 0) continue;  // fully transparent stays (0, 0, 0, 0)
    for (int c = 0; c < 3; ++c) {
      // Premultiplication is undone with the unrounded alpha sum: a red sum of 127.5 over an alpha
      // of 127.5 gives 255.
      p[c] = static_cast<std::uint8_t>(std::lround(std::clamp(a[c] * 255.0f / a[3], 0.0f, 255.0f)));
    }
  }
  return out;
}

std::uint32_t square_side(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
  return std::min(std::max(width, height), max_side);
}

RgbaImage render_centered_square(const RgbaImage& image, std::uint32_t side) {
  // An empty image or a zero side skips the renderer, whose constructor needs both dimensions to
  // be at least 1.
  if (image.width == 0 || image.height == 0 || side == 0) return blank_image(side, side);
  SquareRenderer renderer(image.width, image.height, side);
  for (std::uint32_t y = 0; y < image.height; ++y) renderer.add_row(image.at(0, y));
  return renderer.finish();
}

RgbaImage square_logo(const RgbaImage& image, std::uint32_t max_side) {
  return render_centered_square(image, square_side(image.width, image.height, max_side));
}

}  // namespace corvane::shortcuts
