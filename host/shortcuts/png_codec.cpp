#include "shortcuts/png_codec.h"

#include <spng.h>

#include <cstdlib>
#include <memory>

namespace corvane::shortcuts {
namespace {

using bridge::ErrorCode;
using bridge::fail;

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

bridge::Result<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  if (png.empty() || png.size() > kMaxPngBytes) return fail(ErrorCode::NotAllowed);

  Ctx ctx(spng_ctx_new(0));
  if (!ctx) return fail(ErrorCode::Internal);
  if (spng_set_image_limits(ctx.get(), kMaxPngSide, kMaxPngSide) != 0 ||
      spng_set_chunk_limits(ctx.get(), kChunkSizeLimit, kChunkCacheLimit) != 0 ||
      spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) {
    return fail(ErrorCode::Internal);
  }

  // The header alone decides whether the image is acceptable.
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return fail(ErrorCode::NotAllowed);
  if (ihdr.width == 0 || ihdr.height == 0 || ihdr.width > kMaxPngSide || ihdr.height > kMaxPngSide) {
    return fail(ErrorCode::NotAllowed);
  }

  std::size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0 ||
      size != std::size_t{ihdr.width} * ihdr.height * 4) {
    return fail(ErrorCode::NotAllowed);
  }

  RgbaImage image = blank_image(ihdr.width, ihdr.height);
  if (spng_decode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_RGBA8,
                        SPNG_DECODE_TRNS) != 0) {
    return fail(ErrorCode::NotAllowed);
  }
  return image;
}

bridge::Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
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
  std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(ctx.get(), &length, &error),
                                                     &std::free);
  if (!buffer || error != 0) return fail(ErrorCode::Internal);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

}  // namespace corvane::shortcuts
