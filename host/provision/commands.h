// The provisioning commands of the set-up state, the account access and the
// project list, as plain functions, and their registration.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "bridge/command_error.h"
#include "bridge/registry.h"
#include "provision/provision_state.h"
#include "provision/steps/run.h"

namespace corvane::provision {

// provision_state_load: the public view, or null when there is no set-up state.
// Reads without the lock.
Result<bridge::Json> state_load(ProvisionState& state);
// provision_start: creates the set-up record when the wizard starts (v 1,
// wizardStep 2, everything else empty), taking over an access held in memory
// from an earlier sign-in. An existing record is left as it is. Answers the
// public view.
Result<bridge::Json> start_setup(ProvisionState& state);
// provision_mark_step: NOT_ALLOWED for a step outside 1..5, a bad user name or
// no set-up state. The wizard never moves backwards.
Result<void> mark_step(ProvisionState& state, std::uint64_t wizard_step, const std::optional<std::string>& admin_username);
// provision_clear: deletes the set-up state (a missing file is no error).
Result<void> clear_setup(ProvisionState& state);
// provision_forget_supabase_access: empties the in-memory slot and the saved
// access (with the service key and the steps supabase_access and connect),
// then revokes what was forgotten at the broker, best effort.
Result<void> forget_supabase_access(ProvisionState& state);
// provision_setup_secret: the valid setup secret, drawn and saved on first use.
Result<SecureString> setup_secret(ProvisionState& state);
// provision_list_projects: [{"ref", "name", "status"}, ...].
Result<bridge::Json> list_projects(ProvisionState& state);

// The backend URL of the saved server connection, or nullopt when none is saved.
using SavedBackendUrl = std::function<Result<std::optional<std::string>>()>;

// The steps, the bundle loader and the timing of real runs and updates.
RunEnvironment run_environment(ProvisionState& state, SavedBackendUrl saved_backend_url);

// provision_state_load, provision_start, provision_mark_step, provision_clear,
// provision_forget_supabase_access, provision_setup_secret,
// provision_oauth_begin, provision_oauth_cancel, provision_use_access_token,
// provision_list_projects, provision_run and provision_update_server.
void register_provision_commands(bridge::Registry& registry, ProvisionState& state,
                                 SavedBackendUrl saved_backend_url = {});

}  // namespace corvane::provision
