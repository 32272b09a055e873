// PNG logos: decoding, and the square logo made from them both from the whole
// image and streamed row by row. Both ways must agree (refusing the same
// inputs, the same pixels), a decoded image must have the size it says, and
// it must come back unchanged from its own encoding.
#include "fuzz/fuzz_support.h"
#include "shortcuts/png_codec.h"
#include "shortcuts/square_logo.h"

using namespace corvane;
using namespace corvane::shortcuts;

namespace {

constexpr std::uint32_t kMaxSide = 96;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto png = fuzz::as_span(data, size);
  const auto decoded = decode_png(png);
  const auto streamed = decode_square_logo(png, kMaxSide);
  FUZZ_CHECK(decoded.has_value() == streamed.has_value());
  if (!decoded) {
    FUZZ_CHECK(decoded.error().is(bridge::ErrorCode::NotAllowed));
    FUZZ_CHECK(streamed.error().is(bridge::ErrorCode::NotAllowed));
    return 0;
  }
  FUZZ_CHECK(decoded->width >= 1 && decoded->height >= 1);
  FUZZ_CHECK(decoded->width <= kMaxPngSide && decoded->height <= kMaxPngSide);
  FUZZ_CHECK(decoded->pixels.size() == std::size_t{decoded->width} * decoded->height * 4);

  const RgbaImage square = square_logo(*decoded, kMaxSide);
  const std::uint32_t side = square_side(decoded->width, decoded->height, kMaxSide);
  FUZZ_CHECK(square.width == side && square.height == side);
  FUZZ_CHECK(square.pixels.size() == std::size_t{side} * side * 4);
  FUZZ_CHECK(streamed->width == side && streamed->height == side);
  FUZZ_CHECK(streamed->pixels == square.pixels);

  const auto encoded = encode_png(*decoded);
  FUZZ_CHECK(encoded);
  const auto again = decode_png(*encoded);
  FUZZ_CHECK(again && again->width == decoded->width && again->height == decoded->height);
  FUZZ_CHECK(again->pixels == decoded->pixels);
  return 0;
}
