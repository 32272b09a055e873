// The multi-size icon file: an ICO container whose images are PNGs.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bridge/command_error.h"
#include "shortcuts/png_codec.h"

namespace corvane::shortcuts {

inline constexpr std::array<std::uint32_t, 7> kIconSides = {16, 24, 32, 48, 64, 128, 256};

struct IconImage {
  std::uint32_t side = 0;  // 1..256
  std::vector<std::uint8_t> png;
};

// Header (reserved 0, type 1, count), one 16-byte directory entry per image
// (side as one byte with 0 for 256, no palette, 1 plane, 32 bits a pixel,
// length and offset), then the images in order.
std::vector<std::uint8_t> build_ico(const std::vector<IconImage>& images);

// The icon of the square logo: the logo scaled to each of kIconSides and
// encoded as PNG. INTERNAL when encoding fails.
bridge::Result<std::vector<std::uint8_t>> icon_file(const RgbaImage& square);

}  // namespace corvane::shortcuts
