/*
 * Signs the administrator in to a Supabase account, either through an OAuth authorisation-code
 * flow with PKCE or with a pasted personal access token. oauth_begin makes the verifier and
 * challenge, opens the loopback listener, puts its port into the state value, opens the authorize
 * URL, waits for the code and exchanges it at the broker. use_access_token trims and checks the
 * pasted text instead. Both paths end in verify_and_store, which lists organisations with the new
 * token before storing it, so an access the Management API refuses is never stored.
 */
#include "provision/access/oauth.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/encoding.h"
#include "provision/access/access.h"
#include "provision/access/broker.h"
#include "provision/http/loopback_listener.h"
#include "provision/api/management_api.h"
#include "provision/secret_json.h"

namespace corvane::provision {
namespace {

using bridge::ErrorCode;
using bridge::fail;
using bridge::Json;

// Turns 32 random bytes into 43 base64url characters. The plain std::string copy is wiped once the
// SecureString holds the text.
Result<SecureString> random_text() {
  SecureBytes raw(32);
  // A failing random source gives Internal rather than a weaker value.
  if (!secure_random(raw)) return fail(ErrorCode::Internal);
  std::string text = base64url_encode(raw);
  SecureString out(text);
  wipe_string(text);
  return out;
}

// Expiry is now + expires_in; a sum above the int64 maximum is capped there, e.g. a = max - 5, b =
// 10 gives max. Only a positive b is checked.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

// Proves the token by listing the account's organisations, then stores the
// access under the provisioning lock.
Result<Json> verify_and_store(ProvisionState& state, HttpClient& client, SupabaseAccess access) {
  auto organizations = list_organizations(client, state.settings().management_api_base, access.access_token);
  if (!organizations) return fail(organizations.error());
  // Only the store runs under the provisioning lock; the network call above happens before the
  // lock is taken.
  auto stored = state.locked([&]() -> Result<void> { return store_access(state, std::move(access)); });
  if (!stored) return fail(stored.error());
  Json result = Json::object();
  result["organizations"] = organizations_json(*organizations);
  return result;
}

// Printable ASCII without space: 0x21 through 0x7E.
bool token_character(char c) { return c > 0x20 && c < 0x7f; }

}  // namespace

// Letters, digits and * - . _ pass unchanged and a space becomes '+'. Every other byte, including
// each byte of a UTF-8 sequence, becomes %XX in uppercase hex. For example "a b/c" gives
// "a+b%2Fc".
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The unsigned cast keeps c >> 4 within 0..15 for bytes of 0x80 and above, so 0xC3 gives
      // "%C3".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

Result<Pkce> make_pkce() {
  auto verifier = random_text();
  if (!verifier) return fail(verifier.error());
  const auto digest = sha256(as_bytes(verifier->view()));
  // The challenge is the S256 form; the verifier is kept for the code exchange.
  return Pkce{std::move(*verifier), base64url_encode(digest)};
}

Result<std::string> make_oauth_state(std::uint16_t port) {
  auto nonce = random_text();
  if (!nonce) return fail(nonce.error());
  // For example, port 51234 gives "51234." followed by the 43-character nonce. The same string is
  // later passed to wait_for_code.
  std::string state = std::to_string(port);
  state += '.';
  state += nonce->view();
  return state;
}

std::string authorize_url(const Settings& settings, std::string_view state, std::string_view challenge) {
  std::string url = settings.authorize_endpoint;
  // Uses '&' when the configured endpoint already carries a query.
  url += url.find('?') == std::string::npos ? '?' : '&';
  const std::pair<const char*, std::string> params[] = {
      {"client_id", settings.oauth_client_id},
      {"redirect_uri", settings.broker_callback_url()},
      {"response_type", "code"},
      {"state", std::string(state)},
      {"code_challenge", std::string(challenge)},
  };
  bool first = true;
  for (const auto& [name, value] : params) {
    if (!first) url += '&';
    first = false;
    url += name;
    url += '=';
    url += form_encode(value);
  }
  // Appended as it stands, because "S256" needs no encoding.
  url += "&code_challenge_method=S256";
  return url;
}

Result<Json> oauth_begin(ProvisionState& state) {
  // Cleared first so that a cancel left over from an earlier attempt does not end this wait.
  state.clear_cancel();
  auto pkce = make_pkce();
  if (!pkce) return fail(pkce.error());
  // The listener is opened before the URL is built, because the state carries its port.
  auto listener = LoopbackListener::open();
  if (!listener) return fail(listener.error());
  const auto oauth_state = make_oauth_state(listener->port());
  if (!oauth_state) return fail(oauth_state.error());
  if (!state.opener().open_uri(authorize_url(state.settings(), *oauth_state, pkce->challenge))) {
    return fail(ErrorCode::Internal);
  }
  auto code = listener->wait_for_code(*oauth_state, state.cancel_flag(), state.listener_deadline());
  if (!code) return fail(code.error());

  auto client = state.new_client({state.settings().broker_base});
  if (!client) return fail(client.error());
  auto grant = Broker(*client, state.settings()).exchange(*code, pkce->verifier);
  if (!grant) return fail(grant.error());
  SupabaseAccess access{AccessKind::OAuth, std::move(grant->access_token), std::move(grant->refresh_token),
                        saturating_add(state.now(), grant->expires_in)};
  return verify_and_store(state, *client, std::move(access));
}

Result<Json> use_access_token(ProvisionState& state, SecureString token) {
  std::string_view text = token.view();
  while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) text.remove_suffix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), token_character)) return fail(ErrorCode::NotAllowed);
  // A personal token has no refresh token and no expiry. The copy is taken before token.wipe()
  // because text is a view into token.
  SupabaseAccess access{AccessKind::PersonalToken, SecureString(text), std::nullopt, std::nullopt};
  token.wipe();
  auto client = state.new_client();
  if (!client) return fail(client.error());
  return verify_and_store(state, *client, std::move(access));
}

}  // namespace corvane::provision
