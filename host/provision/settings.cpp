/*
 * Builds the deployment Settings by revealing scrambled compile-time tables, and checks a Settings
 * value field by field against strict shapes for URLs, paths, host names and the gateway origin.
 * URL helpers derive broker and project addresses from the stored bases.
 */
#include "provision/settings.h"

#include "connection/backend_url.h"
#include "storage/scrambled_names.h"

namespace corvane::provision {
namespace {

using storage::ScrambledName;

// Generated at build time from the CORVANE_SETTING_* cache variables by
// tools/scramble_settings.cpp: one scrambled table per value.
#include "deployment_settings.inc"

// Copies the revealed text into a plain std::string for the Settings fields.
std::string revealed(const ScrambledName& name) { return reveal(name).str(); }

bool is_https_url(std::string_view text) {
  const auto url = connection::parse_https_url(text);
  // Beyond the https scheme, credentials and a fragment are refused.
  return url && url->username.empty() && url->password.empty() && !url->fragment;
}

bool is_path(std::string_view text) {
  // A lone "/" fails the two-character minimum; after the slash, letters of either case, digits
  // and "-_./" are allowed.
  if (text.size() < 2 || text.front() != '/') return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool is_domain(std::string_view text) {
  // Only lowercase host names of up to 200 characters, with no leading or trailing dot.
  if (text.empty() || text.size() > 200 || text.front() == '.' || text.back() == '.') return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  }
  return true;
}

bool is_gateway(std::string_view text) {
  constexpr std::string_view kPrefix = "http://";
  if (text.size() != 16 || !text.starts_with(kPrefix)) return false;
  const std::string_view rest = text.substr(kPrefix.size());
  const auto colon = rest.find(':');
  // The colon must split a non-empty host from a non-empty, all-digit port.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == rest.size()) return false;
  if (!is_domain(rest.substr(0, colon))) return false;
  for (const char c : rest.substr(colon + 1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Settings Settings::deployment() {
  return Settings{
      .management_api_base = revealed(kManagementApiBase),
      .oauth_client_id = revealed(kOauthClientId),
      .authorize_endpoint = revealed(kAuthorizeEndpoint),
      .broker_base = revealed(kBrokerBase),
      .broker_callback_path = revealed(kBrokerCallbackPath),
      .broker_exchange_path = revealed(kBrokerExchangePath),
      .broker_revoke_path = revealed(kBrokerRevokePath),
      .project_domain = revealed(kProjectDomain),
      .internal_gateway_url = revealed(kInternalGatewayUrl),
  };
}

std::string Settings::broker_endpoint(std::string_view path) const {
  std::string url = broker_base;
  // Only one trailing slash is dropped, so a base ending in "/" and the path "/cb" join with a
  // single slash.
  if (!url.empty() && url.back() == '/') url.pop_back();
  url.append(path);
  return url;
}

std::string Settings::project_url(std::string_view ref) const {
  std::string url("https://");
  url.append(ref).append(".").append(project_domain);
  return url;
}

bool settings_well_formed(const Settings& s) {
  // The checks run left to right and stop at the first failing field; the client id is checked by
  // length only.
  return is_https_url(s.management_api_base) && s.oauth_client_id.size() == 36 &&
         is_https_url(s.authorize_endpoint) && is_https_url(s.broker_base) && is_path(s.broker_callback_path) &&
         is_path(s.broker_exchange_path) && is_path(s.broker_revoke_path) && is_domain(s.project_domain) &&
         is_gateway(s.internal_gateway_url);
}

}  // namespace corvane::provision
