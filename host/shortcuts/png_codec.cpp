/*
 * Wraps libspng for reading and writing RGBA PNGs. open_decoder sets size and chunk limits, reads
 * the header and rejects bad sides, all before any pixel memory exists. decode_png then fills a
 * whole image, while decode_square_logo feeds rows to a SquareRenderer one by one. encode_png
 * validates the image and copies libspng's output buffer into a vector.
 */
#include "shortcuts/png_codec.h"

#include <spng.h>

#include <cstdlib>
#include <memory>

#include "shortcuts/square_logo.h"

namespace corvane::shortcuts {
namespace {

using bridge::ErrorCode;
using bridge::fail;

// Frees the context when a Ctx goes out of scope, on every early return.
struct CtxDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxDeleter>;

// Ancillary chunks (text, ICC profiles) are never needed; cap what libspng
// may hold for them so a small file cannot inflate into a large one.
constexpr std::size_t kChunkSizeLimit = 4 * 1024 * 1024;
constexpr std::size_t kChunkCacheLimit = 8 * 1024 * 1024;

}  // namespace

RgbaImage blank_image(std::uint32_t width, std::uint32_t height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(std::size_t{width} * height * 4, 0);
  return image;
}

namespace {

struct Decoder {
  Ctx ctx;
  spng_ihdr ihdr{};
};

// A decoder whose header has been read and accepted; nothing of the pixel
// data has been touched yet.
bridge::Result<Decoder> open_decoder(std::span<const std::uint8_t> png) {
  if (png.empty() || png.size() > kMaxPngBytes) return fail(ErrorCode::NotAllowed);

  Decoder d{Ctx(spng_ctx_new(0))};
  if (!d.ctx) return fail(ErrorCode::Internal);
  // The image limits make libspng itself reject sides above 8192 while it reads the header.
  if (spng_set_image_limits(d.ctx.get(), kMaxPngSide, kMaxPngSide) != 0 ||
      spng_set_chunk_limits(d.ctx.get(), kChunkSizeLimit, kChunkCacheLimit) != 0 ||
      spng_set_png_buffer(d.ctx.get(), png.data(), png.size()) != 0) {
    return fail(ErrorCode::Internal);
  }
  // A header libspng cannot parse, such as a bad signature or CRC, is treated as a refused logo
  // rather than an internal failure.
  if (spng_get_ihdr(d.ctx.get(), &d.ihdr) != 0) return fail(ErrorCode::NotAllowed);
  const spng_ihdr& h = d.ihdr;
  if (h.width == 0 || h.height == 0 || h.width > kMaxPngSide || h.height > kMaxPngSide) {
    return fail(ErrorCode::NotAllowed);
  }
  std::size_t size = 0;
  // Requires the RGBA8 output to be exactly width × height × 4 bytes, for example 512 × 512 → 1
  // 048 576, which is the buffer that blank_image allocates.
  if (spng_decoded_image_size(d.ctx.get(), SPNG_FMT_RGBA8, &size) != 0 ||
      size != std::size_t{h.width} * h.height * 4) {
    return fail(ErrorCode::NotAllowed);
  }
  return d;
}

bridge::Result<RgbaImage> decode_all(Decoder& d) {
  RgbaImage image = blank_image(d.ihdr.width, d.ihdr.height);
  // SPNG_DECODE_TRNS applies a tRNS chunk, so palette and colour-keyed images get real alpha.
  if (spng_decode_image(d.ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_RGBA8,
                        SPNG_DECODE_TRNS) != 0) {
    return fail(ErrorCode::NotAllowed);
  }
  return image;
}

}  // namespace

bridge::Result<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  auto decoder = open_decoder(png);
  if (!decoder) return std::unexpected(decoder.error());
  return decode_all(*decoder);
}

bridge::Result<RgbaImage> decode_square_logo(std::span<const std::uint8_t> png, std::uint32_t max_side) {
  auto decoder = open_decoder(png);
  if (!decoder) return std::unexpected(decoder.error());
  const std::uint32_t width = decoder->ihdr.width;
  const std::uint32_t height = decoder->ihdr.height;
  SquareRenderer renderer(width, height, square_side(width, height, max_side));

  // Interlaced rows arrive pass by pass, not top to bottom: decode those whole.
  if (decoder->ihdr.interlace_method != SPNG_INTERLACE_NONE) {
    auto image = decode_all(*decoder);
    if (!image) return std::unexpected(image.error());
    // at(0, y) is the start of row y, so full rows reach the renderer top to bottom.
    for (std::uint32_t y = 0; y < height; ++y) renderer.add_row(image->at(0, y));
    return renderer.finish();
  }

  spng_ctx* ctx = decoder->ctx.get();
  // Progressive mode only prepares the decode; rows are then pulled one at a time into the single
  // row buffer.
  if (spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0) {
    return fail(ErrorCode::NotAllowed);
  }
  std::vector<std::uint8_t> row(std::size_t{width} * 4);
  std::uint32_t rows = 0;
  int status = 0;
  for (;;) {
    spng_row_info info{};
    status = spng_get_row_info(ctx, &info);
    if (status != 0) break;
    status = spng_decode_row(ctx, row.data(), row.size());
    // libspng reports SPNG_EOI together with the last row, so that row is still handed to the
    // renderer before the loop stops.
    if (status != 0 && status != SPNG_EOI) break;
    renderer.add_row(row.data());
    ++rows;
    if (status == SPNG_EOI) break;
  }
  // An error, or a row count other than the height (for example 99 rows for a 100-pixel image),
  // refuses the logo.
  if (status != SPNG_EOI || rows != height) return fail(ErrorCode::NotAllowed);
  return renderer.finish();
}

bridge::Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  // The pixel buffer must match width × height × 4 exactly, because the encoder reads that many
  // bytes from it.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return fail(ErrorCode::Internal);
  }
  Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return fail(ErrorCode::Internal);
  if (spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1) != 0) return fail(ErrorCode::Internal);

  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (spng_set_ihdr(ctx.get(), &ihdr) != 0 ||
      spng_encode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                        SPNG_ENCODE_FINALIZE) != 0) {
    return fail(ErrorCode::Internal);
  }
  std::size_t length = 0;
  int error = 0;
  // libspng hands over a malloc'd buffer; the std::free deleter releases it on every return.
  std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(ctx.get(), &length, &error),
                                                     &std::free);
  if (!buffer || error != 0) return fail(ErrorCode::Internal);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

}  // namespace corvane::shortcuts
