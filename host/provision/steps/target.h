// What a provisioning run sets up: a new cloud project, an existing cloud
// project or a self-hosted server, each for one company (clientSlug); the
// step plans; and how a target changes the saved set-up state.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/command_error.h"
#include "bridge/registry.h"
#include "common/secure_bytes.h"
#include "provision/setup_state.h"

namespace corvane::provision {

inline constexpr std::size_t kMaxOrganizationSlugChars = 256;
inline constexpr std::size_t kMaxProjectNameChars = 256;
inline constexpr std::size_t kMaxServerUrlChars = 2048;
inline constexpr std::size_t kMinServiceKeyChars = 20;
inline constexpr std::size_t kMaxServiceKeyChars = 4096;

struct NewCloudProject {
  std::string organization_slug;  // trimmed
  std::string project_name;       // trimmed; its length is checked when the project is created
};

struct ExistingCloudProject {
  std::string project_ref;
};

struct SelfHostedServer {
  std::string server_url;  // the origin
  SecureString service_key;  // trimmed
};

struct ProvisionTarget {
  std::string client_slug;
  std::variant<NewCloudProject, ExistingCloudProject, SelfHostedServer> kind;

  bool cloud() const { return !std::holds_alternative<SelfHostedServer>(kind); }
};

// 2..40 of a-z, 0-9 and "-", the first a letter or digit.
bool is_client_slug(std::string_view text);
// 20..4096 printable ASCII characters without spaces, after trimming; the
// trimmed key, or nullopt.
std::optional<SecureString> valid_service_key(std::string_view text);
// An https URL of at most 2048 characters without user name, password, query
// or fragment and with path "/" or none, as its origin; nullopt otherwise.
std::optional<std::string> self_hosted_origin(std::string_view url);

// A target object as the interface sends it ({"kind": ..., ...}); INVALID_CODE
// for an unknown kind or any invalid value.
Result<ProvisionTarget> parse_target(const bridge::Json& json);

// Makes the saved state follow the target: the project ref or server of a
// changed target is stored and what depended on the old one is forgotten (the
// backend URL, the publishable key and the steps done against it); the
// provider is set. The account access and its step are kept.
void apply_target(SetupState& setup, const ProvisionTarget& target);

enum class Plan { NewCloud, ExistingCloud, SelfHosted, CloudUpdate, SelfHostedUpdate };

std::span<const ProvisionStep> plan_steps(Plan plan);
Plan plan_for(const ProvisionTarget& target);

}  // namespace corvane::provision
