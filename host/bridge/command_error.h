// The host's one error value. Every failed command answers with a stable
// upper-case code; the interface turns the code into a message. The codes
// are one enum, so a misspelt code does not compile; each names itself in
// JSON as its bare code.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::bridge {

enum class ErrorCode {
  InvalidCode,
  NotActivated,
  NotAllowed,
  Cancelled,
  Io,
  Internal,
  SupabaseAccessNeeded,
  SupabaseFreeLimit,
  SupabaseRefused,
  SupabaseUnreachable,
  ProjectNotReady,
  BundleInvalid,
  ServerFunctionsMissing,
  ServerAuthSettings,
  BrokerBusy,
  BrokerUnreachable,
  OauthRefused,
  OauthUnavailable,
  SetupDone,
  Forbidden,
  BadRequest,
  RateLimited,
};

NLOHMANN_JSON_SERIALIZE_ENUM(ErrorCode, {
    {ErrorCode::Internal, "INTERNAL"},  // first: what an unknown text reads as
    {ErrorCode::InvalidCode, "INVALID_CODE"},
    {ErrorCode::NotActivated, "NOT_ACTIVATED"},
    {ErrorCode::NotAllowed, "NOT_ALLOWED"},
    {ErrorCode::Cancelled, "CANCELLED"},
    {ErrorCode::Io, "IO"},
    {ErrorCode::SupabaseAccessNeeded, "SUPABASE_ACCESS_NEEDED"},
    {ErrorCode::SupabaseFreeLimit, "SUPABASE_FREE_LIMIT"},
    {ErrorCode::SupabaseRefused, "SUPABASE_REFUSED"},
    {ErrorCode::SupabaseUnreachable, "SUPABASE_UNREACHABLE"},
    {ErrorCode::ProjectNotReady, "PROJECT_NOT_READY"},
    {ErrorCode::BundleInvalid, "BUNDLE_INVALID"},
    {ErrorCode::ServerFunctionsMissing, "SERVER_FUNCTIONS_MISSING"},
    {ErrorCode::ServerAuthSettings, "SERVER_AUTH_SETTINGS"},
    {ErrorCode::BrokerBusy, "BROKER_BUSY"},
    {ErrorCode::BrokerUnreachable, "BROKER_UNREACHABLE"},
    {ErrorCode::OauthRefused, "OAUTH_REFUSED"},
    {ErrorCode::OauthUnavailable, "OAUTH_UNAVAILABLE"},
    {ErrorCode::SetupDone, "SETUP_DONE"},
    {ErrorCode::Forbidden, "FORBIDDEN"},
    {ErrorCode::BadRequest, "BAD_REQUEST"},
    {ErrorCode::RateLimited, "RATE_LIMITED"},
})

// The bare code, for example "IO".
std::string code_name(ErrorCode code);
// The code a text names (as a server or the broker may answer it), if any.
std::optional<ErrorCode> error_code_named(std::string_view text);

class CommandError {
 public:
  CommandError(ErrorCode code) : code_(code) {}  // NOLINT: implicit on purpose

  ErrorCode value() const { return code_; }
  // The bare code, for example "IO".
  std::string code() const { return code_name(code_); }
  bool is(ErrorCode code) const { return code_ == code; }
  // The serialised form: the code as a JSON text, for example "\"IO\"".
  std::string to_json() const { return nlohmann::json(code_).dump(); }

  friend bool operator==(const CommandError& a, const CommandError& b) { return a.code_ == b.code_; }

 private:
  ErrorCode code_;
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

}  // namespace corvane::bridge
