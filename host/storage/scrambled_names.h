// Names that must not appear as plain text in the executable: the file names
// of the storage key file and of the sealed files, the key-store service and
// account, and the file labels. Each is a byte table XOR-ed with an xorshift
// keystream from its own 64-bit seed, revealed just before use into a buffer
// that wipes itself. tools/scramble_names.py prints the tables for new names.
#pragma once

#include <cstdint>
#include <span>

#include "common/secure_bytes.h"

namespace corvane::storage {

// Some tables start their keystream from seed ^ kMixConstant (1 when that is
// zero) rather than from the seed itself.
inline constexpr std::uint64_t kMixConstant = 0x9E3779B97F4A7C15ULL;

struct ScrambledName {
  std::span<const std::uint8_t> table;
  std::uint64_t seed;
  bool mixed;
};

// The keystream byte after stepping the state once: s ^= s << 13;
// s ^= s >> 7; s ^= s << 17; then bits 24..31 of s.
std::uint8_t next_keystream_byte(std::uint64_t& state) noexcept;

// The text of a scrambled name. The caller uses it once and lets it go; its
// memory is wiped when it is released.
SecureString reveal(const ScrambledName& name);

namespace names {
// Fixed for the installation: changing a text or a seed orphans existing files
// and the key-store item.
extern const ScrambledName kStorageKeyFile;
extern const ScrambledName kSessionFile;
extern const ScrambledName kDeviceKeyFile;
extern const ScrambledName kConnectionFile;
extern const ScrambledName kSetupStateFile;
extern const ScrambledName kKeyStoreService;
extern const ScrambledName kKeyStoreAccount;
extern const ScrambledName kSessionLabel;
extern const ScrambledName kDeviceKeyLabel;
extern const ScrambledName kConnectionLabel;
extern const ScrambledName kSetupStateLabel;
}  // namespace names

}  // namespace corvane::storage
