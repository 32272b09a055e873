// The set-up state: the one record of an administrator's progress through
// setting up the company server. It survives restarts in a sealed file and
// carries the secrets set-up needs; the interface only ever sees its public
// view.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_error.h"
#include "bridge/registry.h"
#include "common/secure_bytes.h"
#include "storage/storage.h"

namespace corvane::provision {

using bridge::Result;

enum class ProvisionStep : std::uint8_t {
  SupabaseAccess = 0,
  Organization = 1,
  CreateProject = 2,
  WaitProject = 3,
  ApiKeys = 4,
  Migrations = 5,
  AuthConfig = 6,
  ServerConfig = 7,
  DeployFunctions = 8,
  HealthCheck = 9,
  Connect = 10,
  CheckFunctions = 11,
  CheckAuth = 12,
};
inline constexpr int kStepCount = 13;

// "supabase_access", "organization", … as completedSteps and progress events carry them.
std::string_view step_name(ProvisionStep step);
std::optional<ProvisionStep> step_from_name(std::string_view name);

enum class Provider { SupabaseCloud, SelfHosted };
enum class AccessKind { OAuth, PersonalToken };

// Access to the administrator's Supabase account.
struct SupabaseAccess {
  AccessKind kind = AccessKind::PersonalToken;
  SecureString access_token;
  std::optional<SecureString> refresh_token;  // oauth only
  std::optional<std::int64_t> expires_at;      // Unix seconds; oauth only

  friend bool operator==(const SupabaseAccess& a, const SupabaseAccess& b);
};

inline constexpr int kFirstWizardStep = 1;
inline constexpr int kLastWizardStep = 5;
// The wizard page a new record starts on.
inline constexpr int kInitialWizardStep = 2;

struct SetupState {
  std::int64_t v = 1;
  std::int64_t wizard_step = kInitialWizardStep;
  std::optional<Provider> provider;
  std::optional<SupabaseAccess> supabase_access;
  std::optional<std::string> organization_slug;
  std::optional<std::string> project_name;
  std::optional<std::int64_t> create_requested_at;
  std::optional<std::string> project_ref;
  std::optional<std::string> region;
  std::optional<SecureString> db_password;  // only while project creation is unconfirmed
  std::optional<std::string> server_url;
  std::optional<SecureString> service_key;
  std::optional<std::string> backend_url;
  std::optional<std::string> publishable_key;
  std::optional<SecureString> setup_secret;
  std::vector<ProvisionStep> completed_steps;  // each at most once, in completion order
  std::optional<std::string> admin_username;

  bool has_step(ProvisionStep step) const;
  // Appends the step unless it is already there.
  void add_step(ProvisionStep step);
  void remove_step(ProvisionStep step);
  // v is 1 and wizardStep is 1..5.
  bool valid() const;

  friend bool operator==(const SetupState& a, const SetupState& b);
};

// The record as saved: compact JSON, keys in their fixed order, absent values
// as null. The text wipes itself.
SecureString serialize_setup_state(const SetupState& state);
// nullopt for text that is not such a record: bad JSON, a wrong type, an
// unknown step name, v other than 1 or wizardStep outside 1..5.
std::optional<SetupState> parse_setup_state(std::string_view text);
// What the interface may see: never supabaseAccess, dbPassword, serviceKey or setupSecret.
bridge::Json public_view(const SetupState& state);

// 43 characters of unpadded base64url that decode to exactly 32 bytes.
bool is_valid_setup_secret(std::string_view text);
// 32 fresh random bytes as unpadded base64url; INTERNAL when the random
// source fails.
Result<SecureString> new_setup_secret();

// The sealed file of the record.
Result<std::filesystem::path> setup_state_path(storage::Storage& storage);
// nullopt for a missing, foreign, undecryptable or unparsable file (which is
// left where it is); IO when the file cannot be read.
Result<std::optional<SetupState>> load_setup_state(storage::Storage& storage, const std::filesystem::path& path);
// INTERNAL for a record that breaks its invariants (nothing is written); IO
// when it cannot be written.
Result<void> save_setup_state(storage::Storage& storage, const std::filesystem::path& path,
                              const SetupState& state);

// Makes sure the record holds a valid setup secret, drawing and saving a new
// one when it does not, and answers it. The caller holds the ProvisionState
// lock. On a failed save the record is left as it was and IO is answered.
Result<SecureString> ensure_setup_secret(storage::Storage& storage, const std::filesystem::path& path,
                                         SetupState& state);

// 3 to 32 characters: the first a lowercase letter or digit, the others also ".", "-" or "_".
bool is_valid_admin_username(std::string_view name);

}  // namespace corvane::provision
