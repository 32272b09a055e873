// The sign-in broker: the outside service that holds the OAuth client secret
// and exchanges authorisation codes for Supabase tokens, refreshes them and
// revokes them. JSON over HTTPS through the command's HttpClient.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "bridge/command_error.h"
#include "common/secure_bytes.h"
#include "provision/http/http.h"
#include "provision/settings.h"
#include "provision/setup_state.h"

namespace corvane::provision {

inline constexpr std::int64_t kMaxExpiresInSeconds = 315360000;
inline constexpr std::size_t kMaxBrokerTokenBytes = 16384;
inline constexpr std::chrono::seconds kRevokeTimeout{10};

struct TokenGrant {
  SecureString access_token;
  SecureString refresh_token;
  std::int64_t expires_in = 0;
};

// The token body of a 200 answer: ok true, expiresIn 1..315360000, and both
// tokens 1..16384 bytes; nullopt for anything else.
std::optional<TokenGrant> parse_token_body(const HttpResponse& response);
// The code of a broker answer other than a token body.
bridge::CommandError broker_error(const HttpResponse& response);
// A failure of the HTTP client while talking to the broker.
bridge::CommandError broker_transport_error(const bridge::CommandError& error);

class Broker {
 public:
  Broker(HttpClient& client, const Settings& settings) : client_(client), settings_(settings) {}

  // redirectUri is the broker's own callback address.
  Result<TokenGrant> exchange(const SecureString& code, const SecureString& code_verifier);
  Result<TokenGrant> refresh(const SecureString& refresh_token);
  // Best effort: true when the broker answered 200. Only an oauth access with
  // a refresh token is revoked.
  bool revoke(const SupabaseAccess& access);

 private:
  Result<TokenGrant> token_request(bridge::Json body);

  HttpClient& client_;
  const Settings& settings_;
};

}  // namespace corvane::provision
