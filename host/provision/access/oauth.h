// Signing in to the administrator's Supabase account: OAuth with PKCE in the
// system browser (back through the loopback listener, exchanged at the sign-in
// broker), or a pasted personal access token. Either way the token is first
// proven by listing the account's organisations, and only then stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/command_error.h"
#include "bridge/registry.h"
#include "common/secure_bytes.h"
#include "provision/provision_state.h"
#include "provision/settings.h"

namespace corvane::provision {

struct Pkce {
  SecureString verifier;  // 43 characters of base64url from 32 random bytes
  std::string challenge;  // base64url of the SHA-256 of the verifier's text
};

Result<Pkce> make_pkce();
// The listener's port, ".", and a nonce of 32 random bytes in base64url.
Result<std::string> make_oauth_state(std::uint16_t port);
// The authorize endpoint with client_id, redirect_uri, response_type, state,
// code_challenge and code_challenge_method form-encoded in this order.
std::string authorize_url(const Settings& settings, std::string_view state, std::string_view challenge);
// application/x-www-form-urlencoded encoding of one name or value.
std::string form_encode(std::string_view text);

// provision_oauth_begin: {"organizations": [...]}.
Result<bridge::Json> oauth_begin(ProvisionState& state);
// provision_use_access_token: {"organizations": [...]}. The pasted token is
// taken without surrounding white space; NOT_ALLOWED when it is empty or holds
// characters a token cannot have (nothing is sent then).
Result<bridge::Json> use_access_token(ProvisionState& state, SecureString token);

}  // namespace corvane::provision
