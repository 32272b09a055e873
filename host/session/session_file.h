// The session file's plaintext: the store as one compact JSON object whose
// members are in key order and whose values are all texts. Reading and
// writing never leave the contents in buffers that are not wiped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/secure_bytes.h"
#include "common/utf8.h"

namespace corvane::session {

// Keys ordered by their bytes (std::string compares as unsigned bytes), so a
// shorter key comes first when it is a prefix of another.
using Store = std::map<std::string, SecureString>;

using text::next_code_point;

// Compact JSON with the standard escapes (\" \\ \n \r \t \b \f, \u00XX for the
// other control characters). nullopt when a key or value is not valid UTF-8.
std::optional<SecureBytes> serialize(const Store& store);

// The store held by the plaintext, which after optional leading spaces, tabs,
// carriage returns and line feeds must be a JSON object whose members all have
// text values; nullopt for anything else.
std::optional<Store> parse(std::span<const std::uint8_t> plaintext);

using corvane::wipe_string;
// Empties the store, overwriting every key and value with zeros.
void wipe_store(Store& store) noexcept;

}  // namespace corvane::session
