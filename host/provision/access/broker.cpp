/*
 * Talks to the OAuth broker. Code exchange and refresh build JSON bodies for one POST to the
 * exchange URL. That POST validates a 200 answer's grant and maps every failure to an ErrorCode.
 * Revoke posts the refresh token to a separate URL with its own timeout and reports only whether
 * the broker answered 200.
 */
#include "provision/access/broker.h"

#include <array>

namespace corvane::provision {
namespace {

using bridge::CommandError;
using bridge::ErrorCode;
using bridge::fail;
using bridge::Json;

// Codes the broker may name in an error body that are passed on as they are. Any other name falls
// through to the status mapping.
constexpr std::array<ErrorCode, 6> kPassedCodes = {ErrorCode::OauthRefused, ErrorCode::OauthUnavailable,
                                                   ErrorCode::SetupDone,    ErrorCode::Forbidden,
                                                   ErrorCode::BadRequest,   ErrorCode::RateLimited};

// Returns nothing for a missing, non-string, empty or oversized token.
std::optional<SecureString> token_field(const HttpResponse& response, std::string_view key) {
  const Json* value = response.member(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxBrokerTokenBytes) return std::nullopt;
  return SecureString(text);
}

}  // namespace

std::optional<TokenGrant> parse_token_body(const HttpResponse& response) {
  const Json* ok = response.member("ok");
  // `ok` must be the boolean true; other truthy values are refused.
  if (ok == nullptr || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
  const Json* expires = response.member("expiresIn");
  if (expires == nullptr || !expires->is_number_integer()) return std::nullopt;
  std::int64_t expires_in = 0;
  // Unsigned values are bounded before the cast so a huge value cannot wrap negative. Signed
  // values rely on the range check that follows, which refuses 0 and negatives.
  if (expires->is_number_unsigned()) {
    if (expires->get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxExpiresInSeconds)) return std::nullopt;
    expires_in = static_cast<std::int64_t>(expires->get<std::uint64_t>());
  } else {
    expires_in = expires->get<std::int64_t>();
  }
  if (expires_in < 1 || expires_in > kMaxExpiresInSeconds) return std::nullopt;
  auto access = token_field(response, "accessToken");
  auto refresh = token_field(response, "refreshToken");
  if (!access || !refresh) return std::nullopt;
  return TokenGrant{std::move(*access), std::move(*refresh), expires_in};
}

CommandError broker_error(const HttpResponse& response) {
  if (const auto code = response.error_code()) {
    for (const auto passed : kPassedCodes) {
      // Matches the broker's error text against each passed code's name.
      if (*code == code_name(passed)) return passed;
    }
  }
  // A status 429 maps to BROKER_BUSY, 503 with a JSON body to BROKER_UNREACHABLE and without one
  // to BROKER_BUSY, any other 5xx such as 502 to BROKER_UNREACHABLE, and anything else such as 404
  // to INTERNAL.
  if (response.status == 429) return CommandError(ErrorCode::BrokerBusy);
  if (response.status == 503) return response.is_json() ? ErrorCode::BrokerUnreachable : ErrorCode::BrokerBusy;
  if (response.status >= 500 && response.status <= 599) return CommandError(ErrorCode::BrokerUnreachable);
  return ErrorCode::Internal;
}

CommandError broker_transport_error(const CommandError& error) {
  // The HTTP client reports these transport failures in Supabase terms; here they are renamed as
  // broker failures.
  if (error.is(ErrorCode::SupabaseRefused) || error.is(ErrorCode::SupabaseUnreachable)) return CommandError(ErrorCode::BrokerUnreachable);
  return error;
}

Result<TokenGrant> Broker::token_request(Json body) {
  HttpRequest request;
  request.method = "POST";
  request.url = settings_.broker_exchange_url();
  request.json_body = std::move(body);
  auto response = client_.send(request);
  if (!response) return fail(broker_transport_error(response.error()));
  // Any non-200 status goes through the error mapping, and a 200 whose body does not parse as a
  // grant becomes INTERNAL.
  if (response->status != 200) return fail(broker_error(*response));
  auto grant = parse_token_body(*response);
  if (!grant) return fail(ErrorCode::Internal);
  return std::move(*grant);
}

Result<TokenGrant> Broker::exchange(const SecureString& code, const SecureString& code_verifier) {
  Json body = Json::object();
  body["grantType"] = "authorization_code";
  body["code"] = code.str();
  body["codeVerifier"] = code_verifier.str();
  // The exchange also carries the broker's callback URL as `redirectUri`.
  body["redirectUri"] = settings_.broker_callback_url();
  return token_request(std::move(body));
}

Result<TokenGrant> Broker::refresh(const SecureString& refresh_token) {
  Json body = Json::object();
  body["grantType"] = "refresh_token";
  body["refreshToken"] = refresh_token.str();
  return token_request(std::move(body));
}

bool Broker::revoke(const SupabaseAccess& access) {
  // Gives false for anything that is not an OAuth access with a refresh token.
  if (access.kind != AccessKind::OAuth || !access.refresh_token) return false;
  HttpRequest request;
  request.method = "POST";
  request.url = settings_.broker_revoke_url();
  request.timeout = kRevokeTimeout;
  request.json_body = Json::object();
  (*request.json_body)["refreshToken"] = access.refresh_token->str();
  const auto response = client_.send(request);
  // A transport failure and any status other than 200 both give false.
  return response && response->status == 200;
}

}  // namespace corvane::provision
