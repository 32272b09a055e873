// Square logos: an image centred on a transparent square whose side is the
// image's longer side, resampled to a given side. Neither the square canvas
// nor (when streaming rows) the source image is held in memory at full size,
// so a large or long thin image costs little more than the result.
#pragma once

#include <cstdint>
#include <vector>

#include "shortcuts/png_codec.h"

namespace corvane::shortcuts {

// One source pixel's share in an output pixel along one axis.
struct ResampleTap {
  std::uint32_t source;  // index in the image (not the canvas)
  float weight;
};

// Builds the square from the source rows, given in order from the top
// (area averaging when shrinking, bilinear when enlarging, in premultiplied
// alpha).
class SquareRenderer {
 public:
  // A source of width x height pixels (both at least 1), rendered to
  // side x side.
  SquareRenderer(std::uint32_t width, std::uint32_t height, std::uint32_t side);
  // The next source row: `width` straight RGBA pixels. Rows past the height
  // are ignored.
  void add_row(const std::uint8_t* rgba);
  RgbaImage finish() const;

 private:
  std::uint32_t height_, side_;
  std::uint32_t next_row_ = 0;
  std::vector<std::vector<ResampleTap>> columns_;      // per output column
  std::vector<std::vector<ResampleTap>> row_targets_;  // per source row: output rows
  std::vector<float> acc_;
  std::vector<float> line_;
};

// The side of the square logo of a width x height image: the longer side,
// reduced to `max_side` when larger; never enlarged.
std::uint32_t square_side(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// The image centred on a transparent square of side max(width, height),
// resampled to a square of `side` pixels.
RgbaImage render_centered_square(const RgbaImage& image, std::uint32_t side);

// The square logo of a decoded image.
RgbaImage square_logo(const RgbaImage& image, std::uint32_t max_side);

}  // namespace corvane::shortcuts
