// Encodings shared by every module: base64url without padding, lowercase
// hexadecimal, SHA-256 and the system's secure random source.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/secure_bytes.h"

namespace corvane {

std::string base64url_encode(std::span<const std::uint8_t> bytes);
// Strict: only A-Z a-z 0-9 - _, no padding, and the unused bits of the last
// character must be zero (so every byte string has exactly one encoding).
std::optional<SecureBytes> base64url_decode(std::string_view text);

std::string hex_lower(std::span<const std::uint8_t> bytes);
bool is_lower_hex(std::string_view text, std::size_t length);

using Sha256Digest = std::array<std::uint8_t, 32>;
Sha256Digest sha256(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// Fills the buffer from the system's secure random source; false on failure.
bool secure_random(std::span<std::uint8_t> out) noexcept;
// 32 lowercase hexadecimal characters from 16 random bytes.
std::optional<std::string> new_handle();
bool is_handle(std::string_view text);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace corvane
