// Connection codes ("CRVC1-" + base64url JSON) and the saved connection
// record: their shapes and every rule of their fields.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/command_error.h"
#include "common/secure_bytes.h"

namespace corvane::connection {

using bridge::Result;

inline constexpr std::string_view kCodePrefix = "CRVC1-";
inline constexpr std::size_t kMaxCodeBytes = 2048;
inline constexpr std::size_t kMaxPublishableKeyChars = 512;
inline constexpr std::size_t kSecretBytes = 32;
inline constexpr std::uint64_t kFormatVersion = 1;

struct ConnectionCode {
  std::string backend_url;
  std::string publishable_key;
  SecureString secret;  // base64url of 32 bytes, as in the code
};

struct ConnectionRecord {
  std::string backend_url;
  std::string publishable_key;
};

// 1 to 512 characters, each an ASCII letter, a digit, ".", "-" or "_".
bool is_valid_publishable_key(std::string_view key);

// INVALID_CODE for any broken rule, without saying which.
Result<ConnectionCode> parse_connection_code(std::string_view code);

// Compact JSON {"v":1,"backendUrl":...,"publishableKey":...}.
std::string record_json(const ConnectionRecord& record);
// nullopt for anything that is not a valid record.
std::optional<ConnectionRecord> parse_record(std::span<const std::uint8_t> plaintext);

}  // namespace corvane::connection
