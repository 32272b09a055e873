// JSON values that may hold tokens and secrets: their string storage is
// overwritten with zeros before it is released.
#pragma once

#include <string>

#include "bridge/registry.h"
#include "common/secure_bytes.h"

namespace corvane::provision {

// Zeroes every string (values and object keys are left readable) of the value
// and empties it. Iterative, so a deeply nested answer cannot exhaust the stack.
void wipe_json(bridge::Json& value) noexcept;

// Compact JSON text of the value in a buffer that wipes itself.
SecureString dump_secret(const bridge::Json& value);

// Zeroes the text's storage and empties it.
inline void wipe_string(std::string& text) noexcept {
  secure_wipe(text.data(), text.capacity());
  text.clear();
}

// A JSON value that is wiped when it goes out of scope.
class WipedJson {
 public:
  WipedJson() = default;
  explicit WipedJson(bridge::Json value) : value_(std::move(value)) {}
  WipedJson(const WipedJson&) = delete;
  WipedJson& operator=(const WipedJson&) = delete;
  ~WipedJson() { wipe_json(value_); }
  bridge::Json& operator*() { return value_; }
  bridge::Json* operator->() { return &value_; }

 private:
  bridge::Json value_;
};

}  // namespace corvane::provision
