// JSON that may carry secrets (session values, the set-up secret, access
// tokens, messages to sign): read, written and released without leaving a
// copy of any text in freed memory.
#pragma once

#include <string_view>

#include "bridge/registry.h"
#include "common/secure_bytes.h"

namespace corvane::bridge {

// Zeroes every string value (object keys are names, not secrets) and empties
// the value.
// Iterative, so a deeply nested value cannot exhaust the stack.
void wipe_json(Json& value) noexcept;

// Parses one JSON text (RFC 8259, strict UTF-8, nesting up to kMaxJsonDepth).
// Each string is decoded once into a buffer of its final size and moved into
// the value, so no partial copy is left behind. Discarded on any error.
inline constexpr int kMaxJsonDepth = 512;
Json parse_wiped(std::string_view text);

// The compact JSON text of the value (as Json::dump()) in a wiping buffer.
// Throws nlohmann::json::type_error for text that is not valid UTF-8.
SecureText dump_wiped(const Json& value);

// A JSON value that is wiped when it goes out of scope.
class WipedJson {
 public:
  WipedJson() = default;
  explicit WipedJson(Json value) : value_(std::move(value)) {}
  WipedJson(const WipedJson&) = delete;
  WipedJson& operator=(const WipedJson&) = delete;
  ~WipedJson() { wipe_json(value_); }
  Json& operator*() { return value_; }
  const Json& operator*() const { return value_; }
  Json* operator->() { return &value_; }
  const Json* operator->() const { return &value_; }

 private:
  Json value_;
};

}  // namespace corvane::bridge
