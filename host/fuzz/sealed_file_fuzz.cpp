// Sealed files under a fixed test key. The input is opened as a file (it must
// be refused cleanly: nothing unauthenticated ever opens), and sealed as a
// plaintext, which must open again to the same bytes under the same key and
// label, and must not open under another key, another label, or with any byte
// of the file changed or cut off.
#include <algorithm>
#include <array>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "storage/sealed_file.h"

using namespace corvane;
using namespace corvane::storage;

namespace {

constexpr std::array<std::uint8_t, 32> kKey = {
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x8b, 0x8c, 0x8d, 0x8e, 0x8f,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0x9b, 0x9c, 0x9d, 0x9e, 0x9f};
constexpr std::array<std::uint8_t, 32> kOtherKey = {
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x8b, 0x8c, 0x8d, 0x8e, 0x8f,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0x9b, 0x9c, 0x9d, 0x9e, 0x1f};
constexpr std::array<std::uint8_t, sealed::kNonceBytes> kNonce = {0x07, 0, 0, 0, 0x40, 0x41, 0x42, 0x43,
                                                                   0x44, 0x45, 0x46, 0x47};
constexpr std::string_view kLabel = "corvane.fuzz.v1";
constexpr std::string_view kOtherLabel = "corvane.fuzz.v2";

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool refused(std::span<const std::uint8_t> key, std::string_view label, std::span<const std::uint8_t> file) {
  const auto opened = sealed::open(key, bytes(label), file);
  FUZZ_CHECK(opened);  // the cipher is always there
  return !opened->has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::as_span(data, size);

  // Arbitrary bytes as a file.
  FUZZ_CHECK(refused(kKey, kLabel, input));

  // The input as a plaintext.
  const auto file = sealed::seal(kKey, kNonce, bytes(kLabel), input);
  FUZZ_CHECK(file);
  FUZZ_CHECK(file->size() == size + sealed::kMinSealedBytes);
  FUZZ_CHECK(std::equal(sealed::kMagic.begin(), sealed::kMagic.end(), file->begin()));
  const auto opened = sealed::open(kKey, bytes(kLabel), *file);
  FUZZ_CHECK(opened && opened->has_value());
  FUZZ_CHECK(std::equal(input.begin(), input.end(), (*opened)->begin(), (*opened)->end()));

  FUZZ_CHECK(refused(kOtherKey, kLabel, *file));
  FUZZ_CHECK(refused(kKey, kOtherLabel, *file));
  FUZZ_CHECK(refused(kKey, kLabel, std::span(*file).first(file->size() - 1)));
  // One byte changed, at a place the input chooses.
  std::vector<std::uint8_t> changed = *file;
  const std::size_t at = size == 0 ? 0 : (data[0] * 131u + size) % changed.size();
  changed[at] ^= size == 0 ? 1 : static_cast<std::uint8_t>(data[size - 1] | 1);
  FUZZ_CHECK(refused(kKey, kLabel, changed));
  return 0;
}
