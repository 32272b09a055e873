/*
 * Parses the target the interface sends, turns it into a fixed plan of steps, and brings the saved
 * set-up state in line with it. parse_target checks every field and answers INVALID_CODE without
 * naming the field that failed. plan_for chooses among the three set-up plans by the target's
 * kind, and plan_steps hands out the matching constant table. apply_target writes the provider and
 * the project ref or server into SetupState, and forgets the derived values and recorded steps
 * that belonged to an earlier project or server. Those steps are then executed again instead of
 * only being verified.
 */
#include "provision/steps/target.h"

#include <algorithm>
#include <array>

#include "common/utf8.h"
#include "connection/backend_url.h"
#include "provision/api/management_api.h"

namespace corvane::provision {
namespace {

using bridge::ErrorCode;
using bridge::fail;
using bridge::Json;
using S = ProvisionStep;

// The existing-cloud plan is this plan without its first four steps: account access, organization,
// project creation and the wait.
constexpr std::array kNewCloud{S::SupabaseAccess, S::Organization, S::CreateProject, S::WaitProject, S::ApiKeys,
                               S::Migrations,     S::AuthConfig,   S::ServerConfig,  S::DeployFunctions,
                               S::HealthCheck};
constexpr std::array kExistingCloud{S::ApiKeys,      S::Migrations,      S::AuthConfig,
                                    S::ServerConfig, S::DeployFunctions, S::HealthCheck};
constexpr std::array kSelfHosted{S::Connect,        S::Migrations, S::ServerConfig,
                                 S::CheckFunctions, S::CheckAuth,  S::HealthCheck};
// The update plans carry no health check. The self-hosted one starts with Connect and has no
// function step, while the cloud one redeploys functions.
constexpr std::array kCloudUpdate{S::Migrations, S::DeployFunctions, S::ServerConfig};
constexpr std::array kSelfHostedUpdate{S::Connect, S::Migrations, S::ServerConfig};

// Steps whose result belongs to one existing project or one self-hosted server.
constexpr std::array kExistingProjectSteps{S::CreateProject, S::WaitProject,     S::ApiKeys,
                                           S::Migrations,    S::AuthConfig,      S::ServerConfig,
                                           S::DeployFunctions, S::HealthCheck};
// Neither forget table lists SupabaseAccess or Organization, so the account access recorded by
// those steps survives a change of project or server.
constexpr std::array kSelfHostedSteps{S::Connect,        S::Migrations, S::ServerConfig,
                                      S::CheckFunctions, S::CheckAuth,  S::HealthCheck};

// Callers pass an object; parse_target checks is_object before it looks anything up.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A key that is present with another type counts as absent, so {"kind": 5} fails just like a
// missing kind.
const std::string* string_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Dropping the steps from the record makes the next run execute them against the new server
// instead of verifying what was done on the old one.
void forget_server(SetupState& setup, std::span<const ProvisionStep> steps) {
  setup.backend_url.reset();
  setup.publishable_key.reset();
  for (const auto step : steps) setup.remove_step(step);
}

}  // namespace

bool is_client_slug(std::string_view text) {
  // Examples: "a" is too short, "-acme" fails on its first character, and "acme-2" passes. A
  // trailing dash and repeated dashes are allowed.
  if (text.size() < 2 || text.size() > 40) return false;
  const auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  return text.front() != '-' && std::ranges::all_of(text, allowed);
}

std::optional<SecureString> valid_service_key(std::string_view text) {
  // The limits and the character check apply to the trimmed key, and that trimmed text is what
  // gets stored.
  const std::string_view key = text::trim(text);
  if (key.size() < kMinServiceKeyChars || key.size() > kMaxServiceKeyChars) return std::nullopt;
  // The range leaves out spaces, control characters, DEL and every byte of 0x80 or above, in
  // either signedness of char.
  if (!std::ranges::all_of(key, [](char c) { return c > 0x20 && c < 0x7f; })) return std::nullopt;
  return SecureString(key);
}

std::optional<std::string> self_hosted_origin(std::string_view url) {
  // The length limit counts decoded code points, not bytes, and invalid UTF-8 is refused before
  // any URL parsing.
  const auto points = text::decode_utf8(url);
  if (!points || points->size() > kMaxServerUrlChars) return std::nullopt;
  const auto parsed = connection::parse_https_url(url);
  if (!parsed) return std::nullopt;
  if (!parsed->username.empty() || !parsed->password.empty()) return std::nullopt;
  if (parsed->query || parsed->fragment) return std::nullopt;
  // Any path beyond the root is refused, so the result is the bare origin.
  if (parsed->path_text() != "/") return std::nullopt;
  return parsed->origin();
}

Result<ProvisionTarget> parse_target(const Json& json) {
  if (!json.is_object()) return fail(ErrorCode::InvalidCode);
  const std::string* kind = string_member(json, "kind");
  const std::string* client_slug = string_member(json, "clientSlug");
  if (kind == nullptr || client_slug == nullptr || !is_client_slug(*client_slug)) return fail(ErrorCode::InvalidCode);
  // Each accepted branch below overwrites kind.
  ProvisionTarget target{*client_slug, NewCloudProject{}};

  if (*kind == "supabase_cloud") {
    // A missing member reaches entry_text as nullptr.
    auto organization = entry_text(member(json, "organizationSlug"), kMaxOrganizationSlugChars);
    // No length limit yet: a name that is too long is refused when the project is created.
    auto name = entry_text(member(json, "projectName"), std::string::npos);
    if (!organization || !name) return fail(ErrorCode::InvalidCode);
    target.kind = NewCloudProject{std::move(*organization), std::move(*name)};
  } else if (*kind == "supabase_cloud_existing") {
    const std::string* ref = string_member(json, "projectRef");
    if (ref == nullptr || !is_project_ref(*ref)) return fail(ErrorCode::InvalidCode);
    target.kind = ExistingCloudProject{*ref};
  } else if (*kind == "self_hosted") {
    const std::string* url = string_member(json, "serverUrl");
    const std::string* key = string_member(json, "serviceKey");
    // Both members must be strings; the key is kept only inside a SecureString.
    if (url == nullptr || key == nullptr) return fail(ErrorCode::InvalidCode);
    auto origin = self_hosted_origin(*url);
    auto service_key = valid_service_key(*key);
    if (!origin || !service_key) return fail(ErrorCode::InvalidCode);
    target.kind = SelfHostedServer{std::move(*origin), std::move(*service_key)};
  } else {
    return fail(ErrorCode::InvalidCode);
  }
  return target;
}

// Sending the same ref again leaves the recorded steps in place, so they are verified rather than
// redone. A new-cloud target sets only the provider and leaves project_ref and the recorded steps
// as they are.
void apply_target(SetupState& setup, const ProvisionTarget& target) {
  if (const auto* existing = std::get_if<ExistingCloudProject>(&target.kind)) {
    if (setup.project_ref != existing->project_ref) {
      setup.project_ref = existing->project_ref;
      forget_server(setup, kExistingProjectSteps);
    }
    setup.provider = Provider::SupabaseCloud;
  } else if (const auto* server = std::get_if<SelfHostedServer>(&target.kind)) {
    // Coming from a cloud provider also forgets, even when the URL matches. The service key is
    // replaced every time, so a new key for the same server keeps the recorded steps.
    if (setup.provider != Provider::SelfHosted || setup.server_url != server->server_url) {
      forget_server(setup, kSelfHostedSteps);
    }
    setup.provider = Provider::SelfHosted;
    setup.server_url = server->server_url;
    setup.service_key = server->service_key;
  } else {
    setup.provider = Provider::SupabaseCloud;
  }
}

std::span<const ProvisionStep> plan_steps(Plan plan) {
  switch (plan) {
    case Plan::NewCloud: return kNewCloud;
    case Plan::ExistingCloud: return kExistingCloud;
    case Plan::SelfHosted: return kSelfHosted;
    case Plan::CloudUpdate: return kCloudUpdate;
    case Plan::SelfHostedUpdate: return kSelfHostedUpdate;
  }
  // An enum value outside the cases gives an empty plan.
  return {};
}

// This never chooses an update plan; only the three set-up plans come from a target.
Plan plan_for(const ProvisionTarget& target) {
  if (std::holds_alternative<ExistingCloudProject>(target.kind)) return Plan::ExistingCloud;
  if (std::holds_alternative<SelfHostedServer>(target.kind)) return Plan::SelfHosted;
  return Plan::NewCloud;
}

}  // namespace corvane::provision
