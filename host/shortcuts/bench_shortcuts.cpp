// Prints how long the logo work of sync_shortcuts takes, and the peak memory,
// for logos up to the largest accepted size.
//   ./bench_shortcuts
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <spng.h>

#include "shortcuts/ico.h"
#include "shortcuts/png_codec.h"
#include "shortcuts/square_logo.h"

using namespace corvane::shortcuts;

namespace {

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Encodes a patterned (or flat) image row by row, so making the test input
// does not itself raise the peak memory being measured.
std::vector<std::uint8_t> pattern_png(std::uint32_t w, std::uint32_t h, bool flat) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx, &ihdr);
  spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  std::vector<std::uint8_t> row(std::size_t{w} * 4, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w && !flat; ++x) {
      std::uint8_t* p = &row[std::size_t{x} * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>((x / 64 + y / 64) * 40);
      p[3] = (x / 32 + y / 32) % 2 ? 255 : 128;
    }
    spng_encode_row(ctx, row.data(), row.size());
  }
  std::size_t length = 0;
  int error = 0;
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &length, &error));
  std::vector<std::uint8_t> out(buffer, buffer + length);
  std::free(buffer);
  spng_ctx_free(ctx);
  return out;
}

}  // namespace

int main() {
  struct Size { std::uint32_t w, h; };
  for (const Size size : {Size{512, 512}, Size{2048, 1024}, Size{8192, 8192}}) {
    // An 8192 x 8192 image fits in 2 MiB only when it is nearly flat, which
    // is what a decompression bomb looks like.
    const auto png = pattern_png(size.w, size.h, size.w == 8192);
    const long before = peak_rss_kib();
    const auto start = std::chrono::steady_clock::now();
    const auto square = decode_square_logo(png, 512);
    const auto decoded = std::chrono::steady_clock::now();
    const auto ico = icon_file(square.value());
    const auto done = std::chrono::steady_clock::now();
    using ms = std::chrono::duration<double, std::milli>;
    std::printf("%5u x %-5u png %8zu B: square %8.1f ms, icon %7.1f ms (%zu B), peak RSS +%ld KiB\n", size.w,
                size.h, png.size(), ms(decoded - start).count(), ms(done - decoded).count(), ico.value().size(),
                peak_rss_kib() - before);
  }
}
