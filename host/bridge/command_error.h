// The host's one error value. Every failed command answers with a stable
// upper-case code; the interface turns the code into a message.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::bridge {

enum class ErrorCode {
  InvalidCode,
  NotActivated,
  NotAllowed,
  Cancelled,
  Io,
  Internal,
};

class CommandError {
 public:
  CommandError(ErrorCode code) : value_(code) {}  // NOLINT: implicit on purpose
  // The variant that carries a code as text (the provisioning and broker codes).
  static CommandError coded(std::string code) { return CommandError(std::move(code)); }

  // The bare code, for example "IO".
  std::string code() const;
  bool is(ErrorCode code) const {
    const auto* c = std::get_if<ErrorCode>(&value_);
    return c != nullptr && *c == code;
  }
  bool is(std::string_view code_text) const { return code() == code_text; }
  // The serialised form: the code as a JSON text, for example "\"IO\"".
  std::string to_json() const;

  friend bool operator==(const CommandError& a, const CommandError& b) { return a.code() == b.code(); }

 private:
  explicit CommandError(std::string code) : value_(std::move(code)) {}
  std::variant<ErrorCode, std::string> value_;
};

// Thrown while reading arguments; the dispatcher turns it into the shell's
// argument-error text. It is the caller's mistake, never a failure of the
// state it was read for.
struct ArgumentError {
  std::string key;
  std::string problem;
};

template <typename T>
using Result = std::expected<T, CommandError>;

inline std::unexpected<CommandError> fail(ErrorCode code) { return std::unexpected(CommandError(code)); }
inline std::unexpected<CommandError> fail(const CommandError& error) { return std::unexpected(error); }
inline std::unexpected<CommandError> fail_coded(std::string code) {
  return std::unexpected(CommandError::coded(std::move(code)));
}

}  // namespace corvane::bridge
