/*
 * Implements the provisioning commands as plain functions over ProvisionState and registers them
 * with the bridge. Most functions load, change and save the set-up record inside state.locked, so
 * those steps run as one unit; state_load reads without the lock. null_or_error turns a
 * Result<void> into a bridge outcome, and json_or_error does the same for a JSON answer.
 * run_environment builds the step table and bundle loader once at registration, and the run and
 * update commands share that single environment.
 */
#include "provision/commands.h"

#include "provision/access/access.h"
#include "provision/bundle/bundle_steps.h"
#include "provision/steps/cloud_steps.h"
#include "provision/steps/config_steps.h"
#include "provision/api/management_api.h"
#include "provision/access/oauth.h"

namespace corvane::provision {
namespace {

using bridge::ErrorCode;
using bridge::fail;
using bridge::Json;

// Success without a value is answered as JSON null.
bridge::Outcome null_or_error(const Result<void>& result) {
  if (!result) return fail(result.error());
  return Json(nullptr);
}

bridge::Outcome json_or_error(Result<Json> result) {
  if (!result) return fail(result.error());
  return std::move(*result);
}

}  // namespace

// Three answers: the load error, null when no record exists, or the record's public view.
Result<Json> state_load(ProvisionState& state) {
  auto loaded = load_state(state);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return Json(nullptr);
  return public_view(**loaded);
}

Result<Json> start_setup(ProvisionState& state) {
  // Loading and creating under one lock keeps two concurrent starts from both creating a record.
  return state.locked([&]() -> Result<Json> {
    auto loaded = load_state(state);
    if (!loaded) return fail(loaded.error());
    if (*loaded) return public_view(**loaded);
    SetupState fresh;
    // An access from an earlier sign-in leaves the in-memory slot and enters the record with its
    // step marked done.
    std::optional<SupabaseAccess> held = state.take_slot_access();
    if (held) {
      fresh.supabase_access = *held;
      fresh.add_step(ProvisionStep::SupabaseAccess);
    }
    if (auto saved = save_state(state, fresh); !saved) {
      // When the save fails, the access goes back to the slot so it is not lost.
      if (held) state.put_slot_access(std::move(*held));
      return fail(saved.error());
    }
    return public_view(fresh);
  });
}

Result<void> mark_step(ProvisionState& state, std::uint64_t wizard_step, const std::optional<std::string>& admin_username) {
  // Range and name checks run before the lock is taken, so bad input never touches the record.
  if (wizard_step < kFirstWizardStep || wizard_step > kLastWizardStep) return fail(ErrorCode::NotAllowed);
  if (admin_username && !is_valid_admin_username(*admin_username)) return fail(ErrorCode::NotAllowed);
  return state.locked([&]() -> Result<void> {
    auto loaded = load_state(state);
    if (!loaded) return fail(loaded.error());
    if (!*loaded) return fail(ErrorCode::NotAllowed);
    SetupState changed = **loaded;
    // std::max keeps the wizard from moving backwards: a stored 4 and a requested 2 stay 4.
    changed.wizard_step = std::max<std::int64_t>(changed.wizard_step, static_cast<std::int64_t>(wizard_step));
    if (admin_username) changed.admin_username = *admin_username;
    // An unchanged record is not written again, so repeating the same mark costs no save.
    if (changed == **loaded) return {};
    return save_state(state, changed);
  });
}

Result<void> clear_setup(ProvisionState& state) {
  return state.locked([&]() -> Result<void> {
    auto path = state.state_path();
    if (!path) return fail(path.error());
    if (!storage::remove_file(*path)) return fail(ErrorCode::Io);
    return {};
  });
}

Result<void> forget_supabase_access(ProvisionState& state) {
  std::optional<SupabaseAccess> from_memory;
  std::optional<SupabaseAccess> from_file;
  auto forgotten = state.locked([&]() -> Result<void> {
    // The slot is emptied first, inside the lock, whether or not a record exists.
    from_memory = state.take_slot_access();
    auto loaded = load_state(state);
    if (!loaded) return fail(loaded.error());
    if (!*loaded) return {};
    SetupState& setup = **loaded;
    // A copy is kept so the access can be revoked after the lock is released.
    from_file = setup.supabase_access;
    setup.supabase_access.reset();
    setup.service_key.reset();
    // Both steps are removed together with the access and the service key, so the wizard sees them
    // as not done.
    setup.remove_step(ProvisionStep::SupabaseAccess);
    setup.remove_step(ProvisionStep::Connect);
    if (auto saved = save_state(state, setup); !saved) {
      from_file.reset();  // still saved: it stays in use
      return fail(saved.error());
    }
    return {};
  });
  // What left memory is revoked even when the file could not be changed: it
  // can no longer be used from here.
  revoke_quietly(state, from_file);
  // Both revocations run outside the lock, and their outcome does not change the answer, which
  // stays the result of the locked block.
  revoke_quietly(state, from_memory);
  return forgotten;
}

Result<SecureString> setup_secret(ProvisionState& state) {
  return state.locked([&]() -> Result<SecureString> {
    auto path = state.state_path();
    if (!path) return fail(path.error());
    // Reads through the storage at the state path directly; without a record there is nothing to
    // attach a secret to, so the answer is NotAllowed.
    auto loaded = load_setup_state(state.storage(), *path);
    if (!loaded) return fail(loaded.error());
    if (!*loaded) return fail(ErrorCode::NotAllowed);
    return ensure_setup_secret(state.storage(), *path, **loaded);
  });
}

Result<Json> list_projects(ProvisionState& state) {
  return state.locked([&]() -> Result<Json> {
    auto loaded = load_state(state);
    if (!loaded) return fail(loaded.error());
    // No record means no saved access, which is reported as SupabaseAccessNeeded.
    if (!*loaded) return fail(ErrorCode::SupabaseAccessNeeded);
    SetupState& setup = **loaded;
    auto client = state.new_client({state.settings().broker_base});
    if (!client) return fail(client.error());
    // The API gets its token through a callback over this client and the loaded setup; that
    // callback runs inside the lock.
    ManagementApi api(*client, state.settings().management_api_base,
                      [&]() { return current_token(state, *client, setup); });
    auto projects = api.projects();
    if (!projects) return fail(projects.error());
    return projects_json(*projects);
  });
}

RunEnvironment run_environment(ProvisionState& state, SavedBackendUrl saved_backend_url) {
  RunEnvironment environment;
  add_cloud_steps(environment.steps);
  environment.steps[ProvisionStep::Migrations] = migrations_step();
  environment.steps[ProvisionStep::AuthConfig] = auth_config_step();
  environment.steps[ProvisionStep::ServerConfig] = server_config_step();
  environment.steps[ProvisionStep::DeployFunctions] = deploy_functions_step();
  environment.steps[ProvisionStep::HealthCheck] = health_check_step();
  environment.steps[ProvisionStep::Connect] = connect_step();
  environment.steps[ProvisionStep::CheckFunctions] = check_functions_step();
  environment.steps[ProvisionStep::CheckAuth] = check_auth_step();

  // Updates use the same steps, except that ServerConfig is swapped for the step that sets the
  // server version.
  environment.update_steps = environment.steps;
  environment.update_steps[ProvisionStep::ServerConfig] = set_server_version_step();

  // The resource directory is captured by value when the environment is built; each call locates
  // and loads the bundle anew.
  environment.load_bundle = [resources = state.resource_directory()]() -> Result<LoadedBundle> {
    auto folder = bundle_folder(resources);
    if (!folder) return fail(folder.error());
    return load_bundle(*folder);
  };
  environment.saved_backend_url = std::move(saved_backend_url);
  return environment;
}

void register_provision_commands(bridge::Registry& registry, ProvisionState& state,
                                 SavedBackendUrl saved_backend_url) {
  // Built once and held as a shared const object; the run and update handlers capture copies of
  // the pointer, so it outlives this function.
  auto environment = std::make_shared<const RunEnvironment>(run_environment(state, std::move(saved_backend_url)));
  // Handlers capture state by reference, so state must outlive the registry's use of them.
  registry.add("provision_state_load", [&state](bridge::Invocation&) -> bridge::Outcome {
    return json_or_error(state_load(state));
  });
  registry.add("provision_start", [&state](bridge::Invocation&) -> bridge::Outcome {
    return json_or_error(start_setup(state));
  });
  registry.add("provision_mark_step", [&state](bridge::Invocation& in) -> bridge::Outcome {
    const std::uint64_t wizard_step = in.u64("wizardStep");
    const std::optional<std::string> admin_username = in.optional_text("adminUsername");
    return null_or_error(mark_step(state, wizard_step, admin_username));
  });
  registry.add("provision_clear", [&state](bridge::Invocation&) -> bridge::Outcome {
    return null_or_error(clear_setup(state));
  });
  registry.add("provision_forget_supabase_access", [&state](bridge::Invocation&) -> bridge::Outcome {
    return null_or_error(forget_supabase_access(state));
  });
  registry.add("provision_setup_secret", [&state](bridge::Invocation&) -> bridge::Outcome {
    auto secret = setup_secret(state);
    if (!secret) return fail(secret.error());
    return Json(secret->str());
  }, bridge::CommandOptions{.secret_answer = true});
  registry.add("provision_oauth_begin", [&state](bridge::Invocation&) -> bridge::Outcome {
    // Commands that make network calls are registered as blocking.
    return json_or_error(oauth_begin(state));
  }, bridge::CommandOptions{.blocking = true});
  registry.add("provision_oauth_cancel", [&state](bridge::Invocation&) -> bridge::Outcome {
    // Only requests cancellation on the state and answers null; it is not registered as blocking.
    state.request_cancel();
    return Json(nullptr);
  });
  registry.add("provision_use_access_token", [&state](bridge::Invocation& in) -> bridge::Outcome {
    SecureString token = in.secret_text("token");
    return json_or_error(use_access_token(state, std::move(token)));
  }, bridge::CommandOptions{.blocking = true});
  registry.add("provision_list_projects", [&state](bridge::Invocation&) -> bridge::Outcome {
    return json_or_error(list_projects(state));
  }, bridge::CommandOptions{.blocking = true});
  registry.add("provision_run", [&state, environment](bridge::Invocation& in) -> bridge::Outcome {
    const Json target = in.object("target");
    const auto progress = in.channel("onProgress");
    return json_or_error(provision_run(state, target, progress, *environment));
  }, bridge::CommandOptions{.blocking = true});
  registry.add("provision_update_server", [&state, environment](bridge::Invocation& in) -> bridge::Outcome {
    const auto progress = in.channel("onProgress");
    const std::optional<std::string> service_key = in.optional_text("serviceKey");
    return json_or_error(provision_update_server(state, progress, service_key, *environment));
  }, bridge::CommandOptions{.blocking = true});
}

}  // namespace corvane::provision
