/*
 * Drives provision_run and run_plan over TestStep doubles that stand in for every step of the
 * new-cloud, existing-cloud and self-hosted plans. The tests check the progress events, the save
 * after each step, and the rule that a rerun verifies finished steps and executes only those that
 * no longer hold. They also cover failures and cancellation ending a run, refusals that touch
 * nothing before the first step, and updates that execute every step and save nothing. RunFixture
 * starts each test from an empty saved state and a bundle loader that succeeds. Each run() call
 * records into a fresh channel, so events always describe the latest run.
 */
#include "provision/steps/run.h"

#include "provision_fixture.h"
#include "run_support.h"

namespace corvane::provision::test {
namespace {

using bridge::Json;
using S = ProvisionStep;

// The server URL has no path. RefusalsBeforeTheFirstStepChangeNothing adds one to get
// INVALID_CODE.
const Json kSelfHostedTarget = {{"kind", "self_hosted"},
                                {"serverUrl", "https://db.acme.example"},
                                {"serviceKey", "service-key-0123456789"},
                                {"clientSlug", "acme"}};

// Only the HealthCheck double sets backend_url and publishable_key. A test that replaces its
// on_execute without calling the original leaves the run with no server.
struct RunFixture : ProvisionFixture {
  RunEnvironment environment;
  std::map<ProvisionStep, std::shared_ptr<TestStep>> steps;
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();

  void SetUp() override {
    ProvisionFixture::SetUp();
    environment.load_bundle = [] { return Result<LoadedBundle>(LoadedBundle{}); };
    // fill_with_test_steps skips steps already in the table. Steps shared between plans are
    // therefore created once, and insert never meets a clashing key.
    for (auto plan : {Plan::NewCloud, Plan::ExistingCloud, Plan::SelfHosted}) {
      auto added = fill_with_test_steps(environment.steps, plan);
      steps.insert(added.begin(), added.end());
    }
    // An empty state is saved first, so saved() has a file to load and the first run starts with
    // no completed steps.
    save(SetupState{});
  }

  Result<Json> run(const Json& target) {
    // A new channel per run keeps events from earlier runs out of each assertion.
    channel = std::make_shared<RecordingChannel>();
    return provision_run(*state, target, channel, environment);
  }
};

TEST_F(RunFixture, StepsRunInOrderWithEventsAndASaveAfterEach) {
  // Each step sees the steps before it saved.
  for (auto& [id, step] : steps) {
    // The earlier on_execute is kept as inner and called last, so the HealthCheck double still
    // records the server.
    step->on_execute = [this, id = id, inner = step->on_execute](StepContext& context) -> Result<void> {
      const auto plan = plan_steps(Plan::SelfHosted);
      // For Migrations, the self-hosted plan gives before = {Connect}. Steps outside that plan
      // also get the wrapper but never run here.
      std::vector<ProvisionStep> before(plan.begin(), std::ranges::find(plan, id));
      EXPECT_EQ(saved().completed_steps, before) << step_name(id);
      if (id == S::Migrations) context.detail("Migration 1 of 2");
      return inner(context);
    };
  }
  auto answer = run(kSelfHostedTarget);
  ASSERT_TRUE(answer) << answer.error().code();
  // The target has no project_ref, so the HealthCheck double copies server_url into backendUrl.
  EXPECT_EQ(answer->dump(), R"({"backendUrl":"https://db.acme.example","publishableKey":"sb_publishable_test"})");

  const auto events = channel->events();
  // That is thirteen events: two per step for the six steps (active, then done), plus one extra
  // active event carrying the Migrations detail.
  ASSERT_EQ(events.size(), 13u);
  EXPECT_EQ(events[0].dump(), R"({"step":"connect","status":"active","done":0,"total":6,"detail":null})");
  EXPECT_EQ(events[1].dump(), R"({"step":"connect","status":"done","done":1,"total":6,"detail":null})");
  EXPECT_EQ(events[3].dump(),
            R"({"step":"migrations","status":"active","done":1,"total":6,"detail":"Migration 1 of 2"})");
  EXPECT_EQ(events[12].dump(), R"({"step":"health_check","status":"done","done":6,"total":6,"detail":null})");

  const SetupState after = saved();
  EXPECT_EQ(after.completed_steps, (std::vector(plan_steps(Plan::SelfHosted).begin(), plan_steps(Plan::SelfHosted).end())));
  EXPECT_EQ(after.provider, Provider::SelfHosted);
  EXPECT_TRUE(after.setup_secret && is_valid_setup_secret(after.setup_secret->view()));
  // Every client may reach the server besides the Management API and the broker.
  for (const auto& allowed : steps[S::Connect]->allowed) {
    EXPECT_NE(std::ranges::find(allowed, "https://db.acme.example"), allowed.end());
  }
}

TEST_F(RunFixture, FinishedStepsAreVerifiedAndOnlyUnheldOnesRunAgain) {
  ASSERT_TRUE(run(kSelfHostedTarget));
  // The counters are reset so the expectations count only the second run.
  for (auto& [id, step] : steps) step->executed = step->verified = 0;
  steps[S::ServerConfig]->on_verify = [](StepContext&) -> Result<bool> { return false; };

  // All six steps were saved by the first run. Only ServerConfig's verification is made to fail.
  ASSERT_TRUE(run(kSelfHostedTarget));
  // A self-hosted server re-checks connect, migrations and server_config; the checks always run.
  const std::vector<std::pair<S, std::pair<int, int>>> expected{
      {S::Connect, {1, 0}},        {S::Migrations, {1, 0}}, {S::ServerConfig, {1, 1}},
      {S::CheckFunctions, {0, 1}}, {S::CheckAuth, {0, 1}},  {S::HealthCheck, {0, 1}}};
  // Each pair is {verified, executed}. A step that verifies as holding is never executed, while
  // the check steps and health_check are executed without verification.
  for (const auto& [id, counts] : expected) {
    EXPECT_EQ(steps[id]->verified, counts.first) << step_name(id);
    EXPECT_EQ(steps[id]->executed, counts.second) << step_name(id);
  }
  // A verified step emits only "done" and never "active". That is why connect and migrations each
  // show a single event.
  const auto summary = channel->summary();
  EXPECT_EQ(summary, (std::vector<std::string>{"connect:done", "migrations:done", "server_config:active",
                                               "server_config:done", "check_functions:active", "check_functions:done",
                                               "check_auth:active", "check_auth:done", "health_check:active",
                                               "health_check:done"}));
  // The done counter still reaches 6 although only four steps executed.
  EXPECT_EQ(channel->events().back()["done"], 6);
}

// The failed event keeps the detail the step sent before failing. Its done count of 2 counts only
// the steps saved before it.
TEST_F(RunFixture, AFailureEndsTheRunWithOneFailedEventAndKeepsWhatWasSaved) {
  steps[S::ServerConfig]->on_execute = [](StepContext& context) -> Result<void> {
    context.detail("half way");
    return bridge::fail(bridge::ErrorCode::SetupDone);
  };
  auto answer = run(kSelfHostedTarget);
  EXPECT_EQ(code_of(answer), "SETUP_DONE");
  EXPECT_EQ(channel->events().back().dump(),
            R"({"step":"server_config","status":"failed","done":2,"total":6,"detail":"half way"})");
  // The failed ServerConfig is not added to completed_steps, and the two steps saved before it
  // stay.
  EXPECT_EQ(saved().completed_steps, (std::vector{S::Connect, S::Migrations}));

  // A verification that errs (rather than not holding) also ends the run.
  steps[S::Migrations]->on_verify = [](StepContext&) -> Result<bool> {
    return bridge::fail(bridge::ErrorCode::SupabaseUnreachable);
  };
  // ServerConfig's failing on_execute is still installed, but the run stops at Migrations first.
  // Connect verifies, and the error from verification gives "failed" without an "active" event.
  EXPECT_EQ(code_of(run(kSelfHostedTarget)), "SUPABASE_UNREACHABLE");
  EXPECT_EQ(channel->summary(), (std::vector<std::string>{"connect:done", "migrations:failed"}));
}

// The cancel flag is raised inside Migrations, yet Migrations still completes and is saved. The
// run notices the flag only before ServerConfig, which is reported as failed with CANCELLED.
TEST_F(RunFixture, CancelStopsBeforeTheNextStep) {
  steps[S::Migrations]->on_execute = [this](StepContext&) -> Result<void> {
    state->request_cancel();  // as provision_oauth_cancel does from another thread
    return {};
  };
  EXPECT_EQ(code_of(run(kSelfHostedTarget)), "CANCELLED");
  EXPECT_EQ(channel->summary(), (std::vector<std::string>{"connect:active", "connect:done", "migrations:active",
                                                          "migrations:done", "server_config:failed"}));
  EXPECT_EQ(saved().completed_steps, (std::vector{S::Connect, S::Migrations}));

  // The next run clears the flag and continues.
  ASSERT_TRUE(run(kSelfHostedTarget));
  EXPECT_EQ(steps[S::ServerConfig]->executed, 1);
}

// Each refusal below is checked against the state file's plaintext, to show that nothing was
// written.
TEST_F(RunFixture, RefusalsBeforeTheFirstStepChangeNothing) {
  const Json existing = {{"kind", "supabase_cloud_existing"}, {"projectRef", "abcdef"}, {"clientSlug", "acme"}};
  const std::string before = plaintext();

  Json bad = kSelfHostedTarget;
  bad["serverUrl"] = "https://db.acme.example/path";
  EXPECT_EQ(code_of(run(bad)), "INVALID_CODE");
  EXPECT_EQ(plaintext(), before);

  // The state is saved again without access, and its plaintext becomes the new baseline for the
  // next two refusals.
  SetupState no_access = saved();
  no_access.supabase_access.reset();
  save(no_access);
  const std::string without_access = plaintext();
  EXPECT_EQ(code_of(run(existing)), "SUPABASE_ACCESS_NEEDED");
  EXPECT_EQ(plaintext(), without_access);

  environment.load_bundle = [] { return Result<LoadedBundle>(bridge::fail(bridge::ErrorCode::BundleInvalid)); };
  // A bundle that fails to load ends the run before any event. The channel is fresh, so an empty
  // list proves it.
  EXPECT_EQ(code_of(run(kSelfHostedTarget)), "BUNDLE_INVALID");
  EXPECT_EQ(plaintext(), without_access);
  EXPECT_TRUE(channel->events().empty());

  environment.load_bundle = [] { return Result<LoadedBundle>(LoadedBundle{}); };
  // After clear_setup the run is expected to refuse with NOT_ALLOWED.
  ASSERT_TRUE(clear_setup(*state));
  EXPECT_EQ(code_of(run(kSelfHostedTarget)), "NOT_ALLOWED");
}

// With the HealthCheck double replaced, no step sets backend_url. The run answers INTERNAL, yet
// all six steps stay saved.
TEST_F(RunFixture, APlanWithoutAServerAtTheEndIsInternal) {
  steps[S::HealthCheck]->on_execute = [](StepContext&) -> Result<void> { return {}; };
  EXPECT_EQ(code_of(run(kSelfHostedTarget)), "INTERNAL");
  EXPECT_EQ(saved().completed_steps.size(), 6u);

  // After CheckAuth is erased, the self-hosted plan is no longer covered while the new-cloud plan
  // still is.
  environment.steps.erase(S::CheckAuth);
  EXPECT_FALSE(plan_covered(environment.steps, Plan::SelfHosted));
  EXPECT_TRUE(plan_covered(environment.steps, Plan::NewCloud));
}

// The update runs through run_plan directly, with a temporary SetupState that is never written to
// the state file.
TEST_F(RunFixture, AServerUpdateSavesNothingAndExecutesEveryStep) {
  SetupState temporary;
  temporary.provider = Provider::SelfHosted;
  temporary.server_url = "https://db.acme.example";
  temporary.add_step(S::Connect);  // not consulted: an update verifies nothing
  const std::string before = plaintext();
  LoadedBundle bundle;
  RunTiming timing;
  // The raw channel pointer stays valid because the fixture's shared_ptr keeps the channel alive
  // for the whole call.
  PlanRun update{*state, temporary, false, nullptr, nullptr, bundle, timing, environment.steps, channel.get()};
  ASSERT_TRUE(run_plan(update, Plan::SelfHostedUpdate));
  EXPECT_EQ(steps[S::Connect]->verified, 0);
  EXPECT_EQ(steps[S::Connect]->executed, 1);
  EXPECT_EQ(plaintext(), before);
  // The final done count of 3 is the length of the self-hosted update plan.
  EXPECT_EQ(channel->events().back()["done"], 3);
}

}  // namespace
}  // namespace corvane::provision::test
