// Square logos: an image centred on a transparent square whose side is the
// image's longer side, resampled to a given side. The square canvas is never
// materialised at full size, so a long thin image costs no more memory than
// the result.
#pragma once

#include <cstdint>

#include "shortcuts/png_codec.h"

namespace corvane::shortcuts {

// The image centred on a transparent square of side max(width, height),
// resampled to a square of `side` pixels (area averaging when shrinking,
// bilinear when enlarging, in premultiplied alpha).
RgbaImage render_centered_square(const RgbaImage& image, std::uint32_t side);

// The square logo: side max(width, height), scaled down to `max_side` when
// larger; never enlarged.
RgbaImage square_logo(const RgbaImage& image, std::uint32_t max_side);

}  // namespace corvane::shortcuts
