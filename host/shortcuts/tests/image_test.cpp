/*
 * Checks the image layer beneath the branding commands. Covered here: the PNG codec's lossless,
 * repeatable round trip and its size and format limits; that streaming rows through
 * decode_square_logo matches decoding the whole image and then calling square_logo, for both
 * interlace methods; the centring, banding and scaling of square logos, including premultiplied
 * blending; and the byte layout of the ICO file with its seven PNG images.
 */
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdlib>

#include "shortcuts/ico.h"
#include "shortcuts/png_codec.h"
#include "shortcuts/square_logo.h"
#include "shortcuts/tests/png_fixtures.h"

namespace corvane::shortcuts {
namespace {

using test::filled;
using test::png_header_claiming;
using test::png_of;

// Little-endian readers for the ICO header fields.
std::uint32_t le16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return le16(b, at) | (le16(b, at + 2) << 16);
}

TEST(PngCodec, RoundTripKeepsEveryPixelAndIsDeterministic) {
  RgbaImage image = blank_image(5, 3);
  // Byte values of i x 37 modulo 256 vary every channel, alpha included, so any loss shows.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 37);
  const auto png = png_of(image);
  EXPECT_EQ(png, png_of(image));
  auto decoded = decode_png(png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 5u);
  EXPECT_EQ(decoded->height, 3u);
  EXPECT_EQ(decoded->pixels, image.pixels);
}

TEST(PngCodec, RefusesWhatIsNotAnAcceptablePng) {
  const auto good = png_of(filled(4, 4, 1, 2, 3));
  auto bad_crc = good;
  // Offset 29 is 8 signature + 4 length + 4 type + 13 IHDR data bytes, which is the first CRC
  // byte.
  bad_crc[29] ^= 0xFF;  // inside the IHDR CRC
  const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<std::uint8_t> too_long = good;
  // A valid PNG padded with zeros past kMaxPngBytes is refused for its size alone.
  too_long.resize(kMaxPngBytes + 1, 0);

  struct Case { const char* what; std::vector<std::uint8_t> bytes; };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"bad CRC", bad_crc},
      {"truncated", truncated},
      {"over 2 MiB", too_long},
      {"8193 wide", png_of(filled(8193, 1, 0, 0, 0))},
      {"8193 high", png_of(filled(1, 8193, 0, 0, 0))},
      // Would need about 14 GB of pixels if the header were believed.
      {"60000 x 60000 bomb", png_header_claiming(60000, 60000)},
      {"zero width", png_header_claiming(0, 10)},
  };
  for (const auto& c : cases) {
    auto decoded = decode_png(c.bytes);
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_TRUE(decoded.error().is(bridge::ErrorCode::NotAllowed)) << c.what;
  }
  // 8192 is the largest side accepted.
  EXPECT_TRUE(decode_png(png_of(filled(8192, 1, 0, 0, 0))));
}

// Encodes through spng directly so the interlace method can be chosen. Gives an empty vector if
// encoding fails.
std::vector<std::uint8_t> encode_with(const RgbaImage& image, std::uint8_t interlace) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  ihdr.interlace_method = interlace;
  spng_set_ihdr(ctx, &ihdr);
  const int rc = spng_encode_image(ctx, image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                                   SPNG_ENCODE_FINALIZE);
  std::size_t length = 0;
  int error = 0;
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &length, &error));
  std::vector<std::uint8_t> out;
  if (rc == 0 && buffer != nullptr) out.assign(buffer, buffer + length);
  std::free(buffer);
  spng_ctx_free(ctx);
  return out;
}

TEST(SquareLogo, StreamedDecodingGivesTheSameSquareAsDecodingWhole) {
  // Odd sizes and a scrambled pattern make any rounding or row-order difference between the two
  // paths show.
  RgbaImage image = blank_image(301, 97);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  }
  for (const std::uint8_t interlace : {0, 1}) {
    const auto png = encode_with(image, interlace);
    ASSERT_FALSE(png.empty()) << int(interlace);
    // A max_side of 512 keeps the 301 side, while 64 shrinks it.
    for (const std::uint32_t max_side : {512u, 64u}) {
      auto streamed = decode_square_logo(png, max_side);
      ASSERT_TRUE(streamed) << int(interlace);
      EXPECT_EQ(streamed->pixels, square_logo(decode_png(png).value(), max_side).pixels) << int(interlace);
    }
    // Cut inside the pixel data: refused, never a partly drawn logo.
    const std::vector<std::uint8_t> cut(png.begin(), png.begin() + static_cast<long>(png.size() * 2 / 3));
    EXPECT_EQ(decode_square_logo(cut, 512).error(), bridge::ErrorCode::NotAllowed) << int(interlace);
  }
  EXPECT_EQ(decode_square_logo(png_header_claiming(60000, 2), 512).error(), bridge::ErrorCode::NotAllowed);
}

TEST(SquareLogo, WideLogoGetsTransparentBandsAboveAndBelow) {
  const RgbaImage square = square_logo(filled(300, 100, 200, 10, 20), 512);
  // The canvas side is 300 and the image rows start at (300 - 100) / 2 = 100, so rows 99 and 200
  // lie just outside the image.
  ASSERT_EQ(square.width, 300u);
  ASSERT_EQ(square.height, 300u);
  for (std::uint32_t y : {0u, 99u, 100u, 150u, 199u, 200u, 299u}) {
    for (std::uint32_t x : {0u, 150u, 299u}) {
      const std::uint8_t* p = square.at(x, y);
      const bool inside = y >= 100 && y < 200;
      EXPECT_EQ(p[3], inside ? 255 : 0) << x << "," << y;
      if (inside) {
        EXPECT_EQ(p[0], 200);
      }
    }
  }
  // Tall logos get bands at the sides.
  const RgbaImage tall = square_logo(filled(100, 300, 1, 2, 3), 512);
  // Here columns 100 to 199 hold the image.
  EXPECT_EQ(tall.at(50, 150)[3], 0);
  EXPECT_EQ(tall.at(150, 150)[3], 255);
  EXPECT_EQ(tall.at(250, 150)[3], 0);
}

TEST(SquareLogo, IsScaledDownButNeverUp) {
  EXPECT_EQ(square_logo(filled(2000, 1000, 0, 0, 0), 512).width, 512u);
  EXPECT_EQ(square_logo(filled(40, 30, 0, 0, 0), 512).width, 40u);
  // 2000 x 1000 on a 2000 square: the image fills rows 500..1499, which are
  // rows 128..383 of the 512 result.
  const RgbaImage s = square_logo(filled(2000, 1000, 9, 9, 9), 512);
  // A scale of 2000 / 512 = 3.90625 maps canvas rows 500 and 1500 to exactly 128 and 384, so no
  // output row straddles an edge.
  EXPECT_EQ(s.at(256, 127)[3], 0);
  EXPECT_EQ(s.at(256, 128)[3], 255);
  EXPECT_EQ(s.at(256, 383)[3], 255);
  EXPECT_EQ(s.at(256, 384)[3], 0);
}

TEST(SquareLogo, ScalingBlendsInPremultipliedAlpha) {
  // Left half opaque red, right half fully transparent black: averaging
  // straight colours would darken the edge; premultiplied averaging keeps red.
  RgbaImage image = blank_image(4, 4);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 2; ++x) {
      std::uint8_t* p = image.at(x, y);
      p[0] = 255;
      p[3] = 255;
    }
  }
  // Each of the 4 columns and rows weighs 0.25, so alpha sums to 2 x 0.25 x 255 = 127.5 and rounds
  // to 128. Red, 127.5 divided by that alpha, gives back 255.
  const RgbaImage one = render_centered_square(image, 1);
  EXPECT_EQ(one.at(0, 0)[0], 255);
  EXPECT_EQ(one.at(0, 0)[1], 0);
  EXPECT_NEAR(one.at(0, 0)[3], 128, 1);

  // Enlarging a uniform image keeps its colour everywhere.
  const RgbaImage big = render_centered_square(filled(3, 3, 10, 100, 200, 255), 256);
  // Bilinear weights sum to 1, so a uniform source comes out exactly; the samples run along the
  // anti-diagonal, corners included.
  for (std::uint32_t v : {0u, 17u, 128u, 255u}) {
    const std::uint8_t* p = big.at(v, 255 - v);
    EXPECT_EQ(p[0], 10);
    EXPECT_EQ(p[1], 100);
    EXPECT_EQ(p[2], 200);
    EXPECT_EQ(p[3], 255);
  }
}

TEST(IconFile, HoldsSevenPngImagesAtTheirOffsets) {
  const auto ico = icon_file(square_logo(filled(300, 100, 0, 128, 255), 512)).value();
  ASSERT_GE(ico.size(), 118u);
  // The header is reserved 0, type 1 (icon) and a count of 7 images.
  EXPECT_EQ(le16(ico, 0), 0u);
  EXPECT_EQ(le16(ico, 2), 1u);
  EXPECT_EQ(le16(ico, 4), 7u);
  // The directory starts at byte 6 with 16 bytes per image, so the first PNG begins at 6 + 7 x 16
  // = 118.
  std::uint32_t expected_offset = 118;
  for (std::size_t i = 0; i < 7; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const std::uint32_t side = kIconSides[i];
    // Width and height take one byte each, so 256 is stored as 0.
    EXPECT_EQ(ico[entry], side == 256 ? 0 : side);
    EXPECT_EQ(ico[entry + 1], side == 256 ? 0 : side);
    EXPECT_EQ(ico[entry + 3], 0);
    // One colour plane and 32 bits per pixel.
    EXPECT_EQ(le16(ico, entry + 4), 1u);
    EXPECT_EQ(le16(ico, entry + 6), 32u);
    const std::uint32_t length = le32(ico, entry + 8);
    const std::uint32_t offset = le32(ico, entry + 12);
    EXPECT_EQ(offset, expected_offset);
    ASSERT_LE(std::size_t{offset} + length, ico.size());
    auto image = decode_png(std::span(ico).subspan(offset, length));
    ASSERT_TRUE(image) << side;
    EXPECT_EQ(image->width, side);
    EXPECT_EQ(image->height, side);
    // The bands stay transparent and the middle stays opaque at every size.
    EXPECT_EQ(image->at(side / 2, 0)[3], 0);
    EXPECT_EQ(image->at(side / 2, side / 2)[3], 255);
    // The images follow each other without gaps, and the last one ends the file.
    expected_offset += length;
  }
  EXPECT_EQ(expected_offset, ico.size());
}

}  // namespace
}  // namespace corvane::shortcuts
