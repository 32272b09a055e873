/*
 * Builds the icon file. icon_file renders the square logo at each size in kIconSides and encodes
 * each as PNG, and build_ico packs the results into an ICO container.
 */
#include "shortcuts/ico.h"

#include "shortcuts/square_logo.h"

namespace corvane::shortcuts {
namespace {

// Writes little-endian, as the ICO format stores its integers.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

std::vector<std::uint8_t> build_ico(const std::vector<IconImage>& images) {
  constexpr std::uint32_t kHeaderBytes = 6;
  constexpr std::uint32_t kEntryBytes = 16;
  std::vector<std::uint8_t> out;
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<std::uint32_t>(images.size()));

  // The first image starts after the header and all directory entries; with 7 sizes that is 6 + 16
  // × 7 = 118 bytes.
  auto offset = static_cast<std::uint32_t>(kHeaderBytes + kEntryBytes * images.size());
  for (const IconImage& image : images) {
    // One byte cannot hold 256, so 0 stands for it; smaller sides such as 48 are stored as they
    // are.
    const auto side_byte = static_cast<std::uint8_t>(image.side >= 256 ? 0 : image.side);
    out.push_back(side_byte);  // width
    out.push_back(side_byte);  // height
    out.push_back(0);          // colour count: no palette
    out.push_back(0);          // reserved
    put16(out, 1);             // planes
    put16(out, 32);            // bits per pixel
    put32(out, static_cast<std::uint32_t>(image.png.size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(image.png.size());
  }
  // Images are appended in the same order as their entries, which keeps the computed offsets
  // correct.
  for (const IconImage& image : images) out.insert(out.end(), image.png.begin(), image.png.end());
  return out;
}

bridge::Result<std::vector<std::uint8_t>> icon_file(const RgbaImage& square) {
  std::vector<IconImage> images;
  for (const std::uint32_t side : kIconSides) {
    auto png = encode_png(render_centered_square(square, side));
    if (!png) return std::unexpected(png.error());
    images.push_back({side, std::move(*png)});
  }
  return build_ico(images);
}

}  // namespace corvane::shortcuts
