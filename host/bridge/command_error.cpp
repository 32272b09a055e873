/*
 * Converts codes to and from names through the enum's JSON mapping. Unknown text reads as
 * INTERNAL, which the round-trip check then rejects.
 */
#include "bridge/command_error.h"

namespace corvane::bridge {

std::string code_name(ErrorCode code) { return nlohmann::json(code).get<std::string>(); }

std::optional<ErrorCode> error_code_named(std::string_view text) {
  const ErrorCode code = nlohmann::json(std::string(text)).get<ErrorCode>();
  if (code_name(code) != text) return std::nullopt;
  return code;
}

}  // namespace corvane::bridge
