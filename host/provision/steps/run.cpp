/*
 * Runs provisioning plans step by step. provision_run for a set-up and provision_update_server for
 * an update take the state lock and build a PlanRun; only the set-up's run is persistent. Each
 * hands its PlanRun to run_plan, which walks plan_steps in order through run_step. run_step gives
 * every step its own HTTP client, limited to the broker and the project or server origin. It may
 * skip a step whose verify reports it done; otherwise it executes the step and, in a persistent
 * run, records and saves it. StepContext gives a step the run's shared state, token, progress
 * reporting and saving.
 */
#include "provision/steps/run.h"

#include <algorithm>
#include <thread>

#include "common/utf8.h"
#include "provision/access/access.h"

namespace corvane::provision {

using bridge::ErrorCode;
using bridge::fail;
using bridge::Json;

std::chrono::steady_clock::time_point RunTiming::now() const {
  return monotonic_now ? monotonic_now() : std::chrono::steady_clock::now();
}

void RunTiming::pause(std::chrono::seconds duration) const {
  if (sleep) {
    sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

// True only when every step of the plan has a non-null entry. A missing or null entry would make
// run_step fail with INTERNAL.
bool plan_covered(const StepTable& steps, Plan plan) {
  for (const auto step : plan_steps(plan)) {
    const auto it = steps.find(step);
    if (it == steps.end() || !it->second) return false;
  }
  return true;
}

// done counts finished steps, including those skipped after verify. last_detail lets the failed
// event repeat the last detail a step reported.
struct StepContext::Run {
  const PlanRun& plan;
  std::size_t done = 0;
  std::size_t total = 0;
  std::optional<std::string> last_detail;

  void send(ProvisionStep step, std::string_view status, const std::optional<std::string>& detail) const {
    // Without a progress channel, nothing is sent.
    if (plan.progress != nullptr) plan.progress->send(progress_event(step, status, done, total, detail));
  }
};

ProvisionState& StepContext::state() { return run_.plan.state; }
SetupState& StepContext::setup() { return run_.plan.setup; }
const ProvisionTarget* StepContext::target() const { return run_.plan.target; }
const LoadedBundle& StepContext::bundle() const { return run_.plan.bundle; }
const RunTiming& StepContext::timing() const { return run_.plan.timing; }

Result<SecureString> StepContext::token() {
  // A set-up uses the saved access. An update needs the access it was given, or fails with
  // SUPABASE_ACCESS_NEEDED, and the refreshed flag is discarded because nothing is saved.
  if (run_.plan.persistent) return current_token(state(), client_, setup());
  if (run_.plan.update_access == nullptr) return fail(ErrorCode::SupabaseAccessNeeded);
  bool refreshed = false;  // the update's access is never saved
  return usable_token(state(), client_, *run_.plan.update_access, refreshed);
}

ManagementApi StepContext::api() {
  // The API gets its tokens through this context, which it captures, so it must not outlive the
  // step's context.
  return ManagementApi(client_, state().settings().management_api_base, [this] { return token(); });
}

Result<void> StepContext::save() {
  // A non-persistent (update) run succeeds without saving anything.
  if (!run_.plan.persistent) return {};
  return save_state(state(), setup());
}

void StepContext::detail(std::string text) {
  // The detail is remembered so that a failure of this step repeats it in the failed event.
  run_.last_detail = std::move(text);
  run_.send(step_, "active", run_.last_detail);
}

Json progress_event(ProvisionStep step, std::string_view status, std::size_t done, std::size_t total,
                    const std::optional<std::string>& detail) {
  Json event = Json::object();
  event["step"] = std::string(step_name(step));
  event["status"] = std::string(status);
  event["done"] = done;
  event["total"] = total;
  event["detail"] = detail ? Json(*detail) : Json(nullptr);
  return event;
}

namespace {

// The origins one step may reach besides the Management API: the broker, and
// the project or the self-hosted server once it is known.
std::vector<std::string> step_origins(const PlanRun& run) {
  const Settings& settings = run.state.settings();
  std::vector<std::string> origins{settings.broker_base};
  if (run.setup.provider == Provider::SelfHosted) {
    if (run.setup.server_url) origins.push_back(*run.setup.server_url);
  } else if (run.setup.project_ref && is_project_ref(*run.setup.project_ref)) {
    origins.push_back("https://" + *run.setup.project_ref + "." + settings.project_domain);
  }
  return origins;
}

// A self-hosted server re-checks only its connection, migrations and
// configuration; the health and function checks always run.
bool verifiable(ProvisionStep step, bool self_hosted) {
  // A cloud run may verify any step except the three checks. A self-hosted run may verify only
  // Connect, Migrations and ServerConfig; any other step always executes.
  switch (step) {
    case ProvisionStep::HealthCheck:
    case ProvisionStep::CheckFunctions:
    case ProvisionStep::CheckAuth:
      return false;
    case ProvisionStep::Connect:
    case ProvisionStep::Migrations:
    case ProvisionStep::ServerConfig:
      return true;
    default:
      return !self_hosted;
  }
}

Result<void> run_step(const PlanRun& plan, StepContext::Run& run, ProvisionStep id) {
  // Cancellation is checked before each step, so it takes effect between steps and not during one.
  if (plan.state.cancel_requested()) return fail(ErrorCode::Cancelled);
  const auto it = plan.steps.find(id);
  if (it == plan.steps.end() || !it->second) return fail(ErrorCode::Internal);
  Step& step = *it->second;

  // The origins are computed per step, so a project ref or server URL set by an earlier step
  // widens what later steps may reach.
  auto client = plan.state.new_client(step_origins(plan));
  if (!client) return fail(client.error());
  StepContext context(run, *client, id);

  const bool self_hosted = plan.setup.provider == Provider::SelfHosted;
  // Verify is consulted only in a persistent run, for a step already recorded and verifiable. An
  // update run therefore executes every step.
  if (plan.persistent && plan.setup.has_step(id) && verifiable(id, self_hosted)) {
    auto verified = step.verify(context);
    if (!verified) return fail(verified.error());
    if (*verified) {
      ++run.done;
      run.send(id, "done", std::nullopt);
      return {};
    }
  }

  run.send(id, "active", std::nullopt);
  if (auto executed = step.execute(context); !executed) return executed;
  // The step is recorded and saved right after it succeeds, so a later run may verify it and skip
  // it.
  if (plan.persistent) {
    plan.setup.add_step(id);
    if (auto saved = save_state(plan.state, plan.setup); !saved) return saved;
  }
  ++run.done;
  run.send(id, "done", std::nullopt);
  return {};
}

}  // namespace

Result<void> run_plan(const PlanRun& plan, Plan which) {
  const auto steps = plan_steps(which);
  // total is the number of plan steps and does not change during the run.
  StepContext::Run run{plan, 0, steps.size(), std::nullopt};
  for (const auto id : steps) {
    // Cleared so that a failed event carries only the current step's detail.
    run.last_detail.reset();
    if (auto done = run_step(plan, run, id); !done) {
      run.send(id, "failed", run.last_detail);
      return done;
    }
  }
  return {};
}

Result<Json> provision_run(ProvisionState& state, const Json& target_json,
                           const std::shared_ptr<bridge::ProgressChannel>& progress,
                           const RunEnvironment& environment) {
  state.clear_cancel();
  return state.locked([&]() -> Result<Json> {
    auto bundle = environment.load_bundle ? environment.load_bundle() : Result<LoadedBundle>(fail(ErrorCode::Internal));
    if (!bundle) return fail(bundle.error());

    auto loaded = load_state(state);
    if (!loaded) return fail(loaded.error());
    // Without saved state, provisioning is NOT_ALLOWED.
    if (!*loaded) return fail(ErrorCode::NotAllowed);
    SetupState setup = std::move(**loaded);

    auto target = parse_target(target_json);
    if (!target) return fail(target.error());
    // A cloud target needs stored access and a recorded SupabaseAccess step.
    if (target->cloud() && (!setup.supabase_access || !setup.has_step(ProvisionStep::SupabaseAccess))) {
      return fail(ErrorCode::SupabaseAccessNeeded);
    }
    apply_target(setup, *target);

    auto path = state.state_path();
    if (!path) return fail(path.error());
    // The setup secret exists and the state is saved before any step runs.
    if (auto secret = ensure_setup_secret(state.storage(), *path, setup); !secret) return fail(secret.error());
    if (auto saved = save_state(state, setup); !saved) return fail(saved.error());

    PlanRun run{state, setup, true, &*target, nullptr, *bundle, environment.timing, environment.steps, progress.get()};
    if (auto done = run_plan(run, plan_for(*target)); !done) return fail(done.error());

    // The plan must have set both values, which the health check does; otherwise the result is
    // INTERNAL.
    if (!setup.backend_url || !setup.publishable_key) return fail(ErrorCode::Internal);
    Json answer = Json::object();
    answer["backendUrl"] = *setup.backend_url;
    answer["publishableKey"] = *setup.publishable_key;
    return answer;
  });
}

std::optional<std::string> cloud_project_ref(std::string_view backend_url, std::string_view project_domain) {
  constexpr std::string_view kScheme = "https://";
  constexpr std::size_t kRefChars = 20;
  if (!backend_url.starts_with(kScheme)) return std::nullopt;
  const std::string_view rest = backend_url.substr(kScheme.size());
  // With a domain "example.test", rest must be 20 + 1 + 12 = 33 characters, with a dot at index 20
  // and the domain after it.
  if (rest.size() != kRefChars + 1 + project_domain.size() || rest[kRefChars] != '.' ||
      rest.substr(kRefChars + 1) != project_domain) {
    return std::nullopt;
  }
  const std::string_view ref = rest.substr(0, kRefChars);
  // The ref may hold only lowercase letters and digits.
  if (!std::ranges::all_of(ref, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); })) {
    return std::nullopt;
  }
  return std::string(ref);
}

Result<Json> provision_update_server(ProvisionState& state, const std::shared_ptr<bridge::ProgressChannel>& progress,
                                     const std::optional<std::string>& service_key,
                                     const RunEnvironment& environment) {
  state.clear_cancel();
  return state.locked([&]() -> Result<Json> {
    // The access is taken out of its slot and revoked after the update, whatever the result.
    std::optional<SupabaseAccess> access = state.take_slot_access();
    auto result = [&]() -> Result<Json> {
      auto saved = environment.saved_backend_url ? environment.saved_backend_url()
                                                 : Result<std::optional<std::string>>(std::nullopt);
      if (!saved) return fail(saved.error());
      if (!*saved) return fail(ErrorCode::NotAllowed);
      auto bundle = environment.load_bundle ? environment.load_bundle()
                                            : Result<LoadedBundle>(fail(ErrorCode::Internal));
      if (!bundle) return fail(bundle.error());

      // A working state for this update only: every step executes, nothing is saved.
      SetupState setup;
      Plan plan = Plan::CloudUpdate;
      // A backend URL of the cloud project form means a cloud update. Anything else is treated as
      // a self-hosted server, which needs a service key.
      if (auto ref = cloud_project_ref(**saved, state.settings().project_domain)) {
        if (!access) return fail(ErrorCode::SupabaseAccessNeeded);
        setup.provider = Provider::SupabaseCloud;
        setup.project_ref = std::move(*ref);
      } else {
        // A blank key is SUPABASE_ACCESS_NEEDED. A malformed key or a URL that is not an origin is
        // INVALID_CODE.
        const bool given = service_key && !text::trim(*service_key).empty();
        if (!given) return fail(ErrorCode::SupabaseAccessNeeded);
        auto key = valid_service_key(*service_key);
        auto origin = self_hosted_origin(**saved);
        if (!key || !origin) return fail(ErrorCode::InvalidCode);
        setup.provider = Provider::SelfHosted;
        setup.server_url = std::move(*origin);
        setup.service_key = std::move(*key);
        plan = Plan::SelfHostedUpdate;
      }

      // Not persistent, with no target and the update step table, so steps cannot verify and
      // nothing is saved.
      PlanRun run{state, setup, false, nullptr, &access, *bundle, environment.timing, environment.update_steps,
                  progress.get()};
      if (auto done = run_plan(run, plan); !done) return fail(done.error());
      Json answer = Json::object();
      answer["serverVersion"] = bundle->manifest.server_version;
      return answer;
    }();
    // Revocation runs after success and failure alike.
    revoke_quietly(state, access);
    return result;
  });
}

}  // namespace corvane::provision
