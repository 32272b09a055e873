// PNG in and out of 8-bit RGBA pixels, through libspng. Decoding reads the
// header first and refuses oversized images before any pixel buffer exists.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bridge/command_error.h"

namespace corvane::shortcuts {

inline constexpr std::size_t kMaxPngBytes = 2 * 1024 * 1024;
inline constexpr std::uint32_t kMaxPngSide = 8192;

// Straight (not premultiplied) RGBA, rows top to bottom, 4 bytes a pixel.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return &pixels[(std::size_t{y} * width + x) * 4]; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return &pixels[(std::size_t{y} * width + x) * 4];
  }
};

RgbaImage blank_image(std::uint32_t width, std::uint32_t height);

// NOT_ALLOWED for more than 2 MiB of input, a side above 8192 pixels, or
// anything libspng cannot decode (bad signature, CRC, truncated data).
bridge::Result<RgbaImage> decode_png(std::span<const std::uint8_t> png);

// Decodes straight into the square logo (the image centred on a transparent
// square of its longer side, scaled down to at most `max_side`), the same
// result as square_logo(decode_png(png)). Non-interlaced images are streamed
// row by row, so the full image is never held in memory. Refuses as
// decode_png does.
bridge::Result<RgbaImage> decode_square_logo(std::span<const std::uint8_t> png, std::uint32_t max_side);

// 8-bit RGBA PNG. Deterministic: the same pixels always give the same bytes.
// INTERNAL when the encoder fails.
bridge::Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

}  // namespace corvane::shortcuts
