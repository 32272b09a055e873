// The provisioning run: a plan of steps worked through in order, each with a
// fresh HTTP client, progress on a channel and the set-up state saved after
// every finished step, so an interrupted run simply starts again. A step
// recorded as finished by an earlier run is checked on the server first and
// executed again only when it no longer holds.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bridge/command_error.h"
#include "bridge/registry.h"
#include "provision/bundle/bundle.h"
#include "provision/http/http.h"
#include "provision/api/management_api.h"
#include "provision/provision_state.h"
#include "provision/setup_state.h"
#include "provision/steps/target.h"

namespace corvane::provision {

inline constexpr std::chrono::seconds kProjectPollInterval{10};
inline constexpr std::chrono::seconds kProjectWaitLimit{900};

// How long a run waits for a new project, and the clock and sleep it uses
// (tests move a clock instead of sleeping).
struct RunTiming {
  std::chrono::seconds poll_interval = kProjectPollInterval;
  std::chrono::seconds wait_limit = kProjectWaitLimit;
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;  // default: steady_clock
  std::function<void(std::chrono::seconds)> sleep;                       // default: this thread sleeps

  std::chrono::steady_clock::time_point now() const;
  void pause(std::chrono::seconds duration) const;
};

class StepContext;

// One step of a plan.
class Step {
 public:
  virtual ~Step() = default;
  // Whether the step, recorded as finished by an earlier run, still holds on
  // the server. false: it is executed again. An error ends the run.
  virtual Result<bool> verify(StepContext& context) = 0;
  // Does the step's work on the working state; the loop records and saves it.
  virtual Result<void> execute(StepContext& context) = 0;
};

using StepTable = std::map<ProvisionStep, std::shared_ptr<Step>>;

// Whether the table has a step for every entry of the plan.
bool plan_covered(const StepTable& steps, Plan plan);

// What one step of a run sees: the working state, the target (none during a
// server update), the bundle, a client built for this step, and the progress
// channel for details.
class StepContext {
 public:
  struct Run;
  StepContext(Run& run, HttpClient& client, ProvisionStep step) : run_(run), client_(client), step_(step) {}

  ProvisionState& state();
  SetupState& setup();
  const ProvisionTarget* target() const;
  const LoadedBundle& bundle() const;
  const RunTiming& timing() const;
  HttpClient& client() { return client_; }
  // A fresh token of the account access: the saved access during a run (a
  // refresh is saved), the taken access during a server update.
  Result<SecureString> token();
  // The Management API on this step's client with token().
  ManagementApi api();
  // Saves the working state; nothing during a server update, whose state is
  // never saved.
  Result<void> save();
  // An "active" progress event with a detail ("Migration 2 of 7").
  void detail(std::string text);
  ProvisionStep step() const { return step_; }

 private:
  Run& run_;
  HttpClient& client_;
  ProvisionStep step_;
};

// A progress event: {"step", "status", "done", "total", "detail"} in that order.
bridge::Json progress_event(ProvisionStep step, std::string_view status, std::size_t done, std::size_t total,
                            const std::optional<std::string>& detail);

// One run of a plan over a working state.
struct PlanRun {
  ProvisionState& state;
  SetupState& setup;
  // false for a server update: nothing is saved and no step counts as done.
  bool persistent = true;
  const ProvisionTarget* target = nullptr;
  // The access a server update uses (taken out of the in-memory slot).
  std::optional<SupabaseAccess>* update_access = nullptr;
  const LoadedBundle& bundle;
  const RunTiming& timing;
  const StepTable& steps;
  bridge::ProgressChannel* progress = nullptr;
};

// Works through the plan: the cancel check, a fresh client, verification or
// execution, progress events and a save after every executed step. On an
// error the current step gets a "failed" event and the error is answered.
Result<void> run_plan(const PlanRun& run, Plan plan);

// What provision_run and provision_update_server need besides the state: the
// steps of a run and of an update, the bundle, the timing, and the saved
// server connection's backend URL (none when nothing is saved).
struct RunEnvironment {
  StepTable steps;
  StepTable update_steps;
  std::function<Result<LoadedBundle>()> load_bundle;
  RunTiming timing;
  std::function<Result<std::optional<std::string>>()> saved_backend_url;
};

// provision_run: turns the target (as the interface sent it) into a working
// company server and answers {"backendUrl", "publishableKey"}.
Result<bridge::Json> provision_run(ProvisionState& state, const bridge::Json& target,
                                   const std::shared_ptr<bridge::ProgressChannel>& progress,
                                   const RunEnvironment& environment);

// The project ref of a cloud project's address ("https://" + 20 of a-z and
// 0-9 + "." + the project domain, exactly); nullopt for any other address.
std::optional<std::string> cloud_project_ref(std::string_view backend_url, std::string_view project_domain);

// provision_update_server: brings the saved, connected server to the bundle's
// version with a temporary state that is never saved, then revokes the access
// it took from the in-memory slot. Answers {"serverVersion"}.
Result<bridge::Json> provision_update_server(ProvisionState& state,
                                             const std::shared_ptr<bridge::ProgressChannel>& progress,
                                             const std::optional<std::string>& service_key,
                                             const RunEnvironment& environment);

}  // namespace corvane::provision
