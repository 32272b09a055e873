// The sealed-file format: "CRM1" ‖ 12-byte nonce ‖ ciphertext ‖ 16-byte tag,
// ChaCha20-Poly1305 (RFC 8439) under the storage key with the file label as
// additional authenticated data. Pure functions over bytes; the file handling
// lives in storage.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bridge/command_error.h"
#include "common/secure_bytes.h"

namespace corvane::storage::sealed {

inline constexpr std::array<std::uint8_t, 4> kMagic = {'C', 'R', 'M', '1'};
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kHeaderBytes = kMagic.size() + kNonceBytes;
// An empty plaintext still has its tag.
inline constexpr std::size_t kMinSealedBytes = kHeaderBytes + kTagBytes;

// INTERNAL when the cipher cannot be set up.
bridge::Result<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> key,
                                               std::span<const std::uint8_t, kNonceBytes> nonce,
                                               std::span<const std::uint8_t> label,
                                               std::span<const std::uint8_t> plaintext);

// nullopt when the bytes are not a well-formed sealed file of this label under
// this key (too short, wrong magic, tag that does not verify); the plaintext is
// never returned unauthenticated. INTERNAL when the cipher cannot be set up.
bridge::Result<std::optional<SecureBytes>> open(std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> label,
                                                std::span<const std::uint8_t> file);

}  // namespace corvane::storage::sealed
