#include "bridge/command_error.h"

#include <nlohmann/json.hpp>

namespace corvane::bridge {

std::string CommandError::code() const {
  if (const auto* text = std::get_if<std::string>(&value_)) return *text;
  switch (std::get<ErrorCode>(value_)) {
    case ErrorCode::InvalidCode: return "INVALID_CODE";
    case ErrorCode::NotActivated: return "NOT_ACTIVATED";
    case ErrorCode::NotAllowed: return "NOT_ALLOWED";
    case ErrorCode::Cancelled: return "CANCELLED";
    case ErrorCode::Io: return "IO";
    case ErrorCode::Internal: return "INTERNAL";
  }
  return "INTERNAL";
}

std::string CommandError::to_json() const { return nlohmann::json(code()).dump(); }

}  // namespace corvane::bridge
