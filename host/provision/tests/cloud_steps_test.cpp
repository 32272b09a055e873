/*
 * Drives whole provisioning runs against a scripted Supabase management API double and checks the
 * cloud steps. It covers drawing the password, creating the project, polling until it is ready,
 * adopting a project whose creation answer was lost, adding keys, and verifying on repeat runs.
 * The CloudRun fixture installs the real cloud steps and fills every other step of the new-cloud
 * plan with test steps it can steer. It also replaces time with a counter that each sleep
 * advances, so a fifteen-minute wait runs at once. Each run gets a fresh recording channel, while
 * saved setup state carries over between runs within one test.
 */
#include "provision/steps/cloud_steps.h"

#include "common/encoding.h"

#include "provision_fixture.h"
#include "run_support.h"

namespace corvane::provision::test {
namespace {

using bridge::Json;
using doubles::Reply;
using S = ProvisionStep;

const Json kNewProject = {{"kind", "supabase_cloud"},
                          {"organizationSlug", "acme"},
                          {"projectName", "Acme Server"},
                          {"clientSlug", "acme"}};

// Bytes map onto the 62 letters and digits by remainder, and 248 is the largest multiple of 62
// that fits in a byte, so bytes 248 to 255 are dropped. Traced: 248 is dropped, 0→A, 255 is
// dropped, 25→Z, 26→a, 51→z, 52→0, 61→9, 62→A, 247→9, and then the filler 1 gives B until there
// are 32 characters.
TEST(DatabasePassword, BytesAboveTheUnbiasedRangeAreDiscarded) {
  std::vector<std::uint8_t> script{248, 0, 255, 25, 26, 51, 52, 61, 62, 247};
  auto scripted = [&](std::span<std::uint8_t> out) {
    // Fills the buffer from the script by position and pads the rest with 1.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i < script.size() ? script[i] : 1;
    return true;
  };
  auto password = draw_database_password(scripted);
  ASSERT_TRUE(password);
  EXPECT_EQ(password->str(), "AZaz09A9" + std::string(24, 'B'));

  // With a real source only the length and the alphabet can be checked.
  auto drawn = draw_database_password(RandomSource(secure_random));
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->str().size(), 32u);
  EXPECT_TRUE(std::ranges::all_of(drawn->str(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
  // A source that reports failure makes the draw fail with INTERNAL.
  EXPECT_EQ(code_of(draw_database_password([](std::span<std::uint8_t>) { return false; })), "INTERNAL");
}

struct CloudRun : ProvisionFixture {
  RunEnvironment environment;
  // Test steps standing in for the steps after the cloud ones, kept so a test can read what they
  // saw or change how they run.
  std::map<ProvisionStep, std::shared_ptr<TestStep>> later;
  std::shared_ptr<RecordingChannel> channel;
  // Fake monotonic time, starting at the epoch; only the sleep hook moves it.
  std::chrono::steady_clock::time_point clock_now{};
  // Every pause the run asked for, in order.
  std::vector<std::chrono::seconds> sleeps;

  void SetUp() override {
    ProvisionFixture::SetUp();
    // Loading the bundle always succeeds, with an empty bundle.
    environment.load_bundle = [] { return Result<LoadedBundle>(LoadedBundle{}); };
    environment.timing.monotonic_now = [this] { return clock_now; };
    // Sleeping only records the pause and moves the fake clock, so polling deadlines are reached
    // without real waiting.
    environment.timing.sleep = [this](std::chrono::seconds d) {
      sleeps.push_back(d);
      clock_now += d;
    };
    add_cloud_steps(environment.steps);
    later = fill_with_test_steps(environment.steps, Plan::NewCloud);
    // Two organisations, so picking acme is a real choice and a test can switch to other.
    api.set_organizations(Json::parse(R"([{"slug": "other", "name": "Other"}, {"slug": "acme", "name": "Acme"}])"));
    SetupState setup;
    // Every run starts with a personal access token already recorded and its step completed.
    setup.supabase_access = SupabaseAccess{AccessKind::PersonalToken, SecureString("sbp_token"), {}, {}};
    setup.add_step(S::SupabaseAccess);
    save(setup);
  }

  Result<Json> run(const Json& target = kNewProject) {
    // A new channel per run keeps events from earlier runs out of each check.
    channel = std::make_shared<RecordingChannel>();
    return provision_run(*state, target, channel, environment);
  }
  // Lists the done events as step@count, so the order and the run's running count are checked
  // together.
  std::vector<std::string> done_steps() const {
    std::vector<std::string> out;
    for (const auto& e : channel->events()) {
      if (e["status"] == "done") out.push_back(e["step"].get<std::string>() + "@" + std::to_string(e["done"].get<int>()));
    }
    return out;
  }
  // Counts the reads of one project, which is how readiness is polled and how an existing project
  // is verified.
  std::size_t project_looks(const std::string& ref) {
    return api.server().requests_to("GET", "/v1/projects/" + ref).size();
  }
};

// The ten steps of a new cloud project in the order they complete, each with its position.
const std::vector<std::string> kTenDone{
    "supabase_access@1", "organization@2", "create_project@3", "wait_project@4",   "api_keys@5",
    "migrations@6",      "auth_config@7",  "server_config@8",  "deploy_functions@9", "health_check@10"};

TEST_F(CloudRun, NewProjectFromNothingAndASecondRunThatOnlyVerifies) {
  auto answer = run();
  ASSERT_TRUE(answer) << answer.error().code();
  EXPECT_EQ(done_steps(), kTenDone);

  // One creation request, carrying the target's name and organisation, the region, a fresh
  // 32-character password and the stored token.
  const auto creations = api.creations();
  ASSERT_EQ(creations.size(), 1u);
  const Json body = creations[0].json();
  EXPECT_EQ(body["name"], "Acme Server");
  EXPECT_EQ(body["organization_slug"], "acme");
  EXPECT_EQ(body["region"], "ap-south-1");
  EXPECT_EQ(body["db_pass"].get<std::string>().size(), 32u);
  EXPECT_EQ(creations[0].bearer(), "sbp_token");

  const SetupState after = saved();
  ASSERT_TRUE(after.project_ref);
  EXPECT_EQ(after.organization_slug, "acme");
  EXPECT_EQ(after.region, "ap-south-1");
  // The database password is no longer kept once the project ref is stored.
  EXPECT_FALSE(after.db_password);
  EXPECT_EQ(after.provider, Provider::SupabaseCloud);
  EXPECT_EQ(after.completed_steps.size(), 10u);
  // The project turned healthy on the second look: one pause of the poll interval.
  EXPECT_EQ(sleeps, std::vector<std::chrono::seconds>{std::chrono::seconds(10)});
  std::vector<std::string> key_types;
  for (const auto& k : api.api_keys(*after.project_ref)) key_types.push_back(k["type"].get<std::string>() + "/" + k["name"].get<std::string>());
  // Both default keys are made for a new project.
  EXPECT_EQ(key_types, (std::vector<std::string>{"publishable/default", "secret/default"}));
  // Once the ref is known, the step's client may reach the project.
  const auto& allowed = later[S::Migrations]->allowed.back();
  EXPECT_NE(std::ranges::find(allowed, "https://" + *after.project_ref + ".supabase.test"), allowed.end());

  // Requests are cleared so the second run's traffic can be counted on its own.
  api.server().clear_requests();
  auto again = run();
  ASSERT_TRUE(again);
  // The run that only verifies returns the same answer as the run that built everything.
  EXPECT_EQ(*again, *answer);
  EXPECT_EQ(done_steps(), kTenDone);
  // Only the health check, which is never taken on trust, starts again.
  EXPECT_EQ(channel->events().size(), 11u);
  // The eleven events are the ten done events plus one active event from the health check, which
  // sits just before its done event.
  EXPECT_EQ(channel->summary().at(9), "health_check:active");
  EXPECT_TRUE(api.creations().empty());
  EXPECT_TRUE(api.server().requests_to("POST", "/v1/projects/" + *after.project_ref + "/api-keys").empty());
  // A single read of the project confirms it, with no polling and no new creation.
  EXPECT_EQ(project_looks(*after.project_ref), 1u);
}

TEST_F(CloudRun, AProjectThatStaysStartingIsGivenUpAndTheNextRunWaitsAgain) {
  // Here the project never turns healthy, so the wait runs to its limit.
  api.set_healthy_after(-1);
  EXPECT_EQ(code_of(run()), "PROJECT_NOT_READY");
  const std::string ref = *saved().project_ref;
  // Looks at 0, 10, …, 900 s: after the look at 890 s one more pause would pass 900 s.
  EXPECT_EQ(project_looks(ref), 91u);
  // Ninety pauses of 10 s bring the fake clock to exactly 900 s.
  EXPECT_EQ(clock_now.time_since_epoch(), std::chrono::seconds(900));
  EXPECT_EQ(channel->events().back()["status"], "failed");
  EXPECT_EQ(channel->events().back()["step"], "wait_project");
  // The failed wait is not recorded, but the created project's ref stays saved.
  EXPECT_EQ(saved().completed_steps, (std::vector{S::SupabaseAccess, S::Organization, S::CreateProject}));

  // Once the project is healthy, the next run resumes at the wait: the earlier steps report done
  // and nothing is created again.
  api.set_project_status(ref, "ACTIVE_HEALTHY");
  api.server().clear_requests();
  ASSERT_TRUE(run());
  EXPECT_EQ(channel->summary().at(0), "supabase_access:done");
  EXPECT_EQ(channel->summary().at(1), "organization:done");
  EXPECT_EQ(channel->summary().at(2), "create_project:done");
  EXPECT_EQ(channel->summary().at(3), "wait_project:active");
  EXPECT_TRUE(api.creations().empty());
}

TEST_F(CloudRun, AFailedOrRemovedProjectIsRefused) {
  for (const char* status : {"INIT_FAILED", "REMOVED"}) {
    SetupState setup = saved();
    // Each pass rewinds to just the access step and no ref, so the creation step runs again.
    setup.completed_steps = {S::SupabaseAccess};
    setup.project_ref.reset();
    save(setup);
    api.set_healthy_after(-1);
    // Creation is replaced by a step that only stores a ref whose listed status is the one under
    // test.
    environment.steps[S::CreateProject] = std::make_shared<TestStep>();
    std::static_pointer_cast<TestStep>(environment.steps[S::CreateProject])->on_execute =
        [this, status](StepContext& context) -> Result<void> {
      api.set_projects(Json::array({{{"ref", "failedproject"}, {"name", "x"}, {"status", status}}}));
      context.setup().project_ref = "failedproject";
      return {};
    };
    // Both terminal statuses end the run at the wait step with SUPABASE_REFUSED.
    EXPECT_EQ(code_of(run()), "SUPABASE_REFUSED") << status;
    EXPECT_EQ(channel->events().back()["step"], "wait_project");
  }
}

TEST_F(CloudRun, ALostCreationAnswerIsAdoptedNotDuplicated) {
  // The double creates the project but its answer never arrives.
  api.lose_next_creation();
  EXPECT_EQ(code_of(run()), "SUPABASE_UNREACHABLE");
  SetupState after = saved();
  // The name, request time and password were saved before the POST, so the next run can look for
  // the project instead of making a second one.
  EXPECT_EQ(after.project_name, "Acme Server");
  EXPECT_EQ(after.create_requested_at, kStartTime);
  EXPECT_TRUE(after.db_password);
  EXPECT_FALSE(after.project_ref);

  ASSERT_TRUE(run());
  EXPECT_EQ(api.creations().size(), 1u);
  after = saved();
  // The next run finds the project by those fields, stores its ref and drops the password.
  EXPECT_EQ(after.project_ref, "proj1xxxxxxxxxxxxxxx");
  EXPECT_FALSE(after.db_password);
}

TEST_F(CloudRun, TheLookupMatchesOrganisationNameAndALiveStatus) {
  SetupState setup = saved();
  // State as left by a creation sent a minute earlier whose answer never came.
  setup.organization_slug = "acme";
  setup.add_step(S::Organization);
  setup.project_name = "Acme Server";
  setup.create_requested_at = kStartTime - 60;
  save(setup);
  // Only byid passes every check. otherorg is in another organisation, othername has a different
  // name, removed is not live, and BADREF is passed over for its ref. byid gives its organisation
  // under organization_id, which also counts; second matches too, but byid is listed first and is
  // the one adopted.
  api.set_projects(Json::parse(R"([
    {"ref": "otherorg", "name": "Acme Server", "organization_slug": "other", "status": "ACTIVE_HEALTHY"},
    {"ref": "othername", "name": "Acme Server 2", "organization_slug": "acme", "status": "ACTIVE_HEALTHY"},
    {"ref": "removed", "name": "Acme Server", "organization_slug": "acme", "status": "REMOVED"},
    {"ref": "BADREF", "name": "Acme Server", "organization_slug": "acme", "status": "ACTIVE_HEALTHY"},
    {"ref": "byid", "name": "Acme Server", "organization_id": "acme", "status": "ACTIVE_HEALTHY"},
    {"ref": "second", "name": "Acme Server", "organization_slug": "acme", "status": "ACTIVE_HEALTHY"}
  ])"));
  auto answer = run();
  ASSERT_TRUE(answer) << answer.error().code() << channel->events().back().dump();
  EXPECT_EQ(saved().project_ref, "byid");
  // Adopting a project sends no creation request.
  EXPECT_TRUE(api.creations().empty());
}

TEST_F(CloudRun, RefusedCreationsRestoreTheRequestFields) {
  struct Case {
    int status;
    std::string message;
    std::string code;
    bool restored;
  };
  // The 4xx refusals restore the name, time and password from the earlier attempt, while a 500
  // leaves the new values saved. The free-limit code comes with 400 or 402, and a 500 whose
  // message mentions free projects is a plain refusal.
  const Case cases[] = {
      {400, "The following organization members have reached their maximum limits for the number of active FREE Projects", "SUPABASE_FREE_LIMIT", true},
      {402, "free projects limit", "SUPABASE_FREE_LIMIT", true},
      {401, "Unauthorized", "SUPABASE_ACCESS_NEEDED", true},
      {403, "Forbidden", "SUPABASE_REFUSED", true},
      {500, "free projects exploded", "SUPABASE_REFUSED", false},
  };
  for (const auto& c : cases) {
    SetupState setup = saved();
    setup.project_name = "Earlier Name";
    setup.create_requested_at = kStartTime - 3600;
    setup.db_password = SecureString("earlier-password");
    save(setup);
    // Queues this reply for the next creation request.
    api.server().then("POST", "/v1/projects", Reply::json(c.status, {{"message", c.message}}));
    // This stored clock supplies create_requested_at; moving it five seconds tells a new request
    // time from the earlier one.
    clock->store(kStartTime + 5);
    EXPECT_EQ(code_of(run()), c.code) << c.status;
    const SetupState after = saved();
    EXPECT_EQ(after.project_name, c.restored ? "Earlier Name" : "Acme Server") << c.status;
    EXPECT_EQ(after.create_requested_at, c.restored ? kStartTime - 3600 : kStartTime + 5) << c.status;
    ASSERT_TRUE(after.db_password);
    EXPECT_EQ(after.db_password->str() == "earlier-password", c.restored) << c.status;
    EXPECT_FALSE(after.project_ref);
    EXPECT_EQ(channel->events().back()["step"], "create_project");
  }
  // A successful answer whose ref fails the ref check is refused too.
  api.server().then("POST", "/v1/projects", Reply::json(201, {{"ref", "Not-A-Ref"}}));
  EXPECT_EQ(code_of(run()), "SUPABASE_REFUSED");
}

TEST_F(CloudRun, ANameOverTheLimitIsRefusedBeforeAnyRequest) {
  Json target = kNewProject;
  // 256 characters is the longest name accepted; one more is refused at the create step with no
  // request sent.
  target["projectName"] = std::string(257, 'n');
  EXPECT_EQ(code_of(run(target)), "INVALID_CODE");
  EXPECT_EQ(channel->events().back()["step"], "create_project");
  EXPECT_TRUE(api.creations().empty());
  target["projectName"] = std::string(256, 'n');
  ASSERT_TRUE(run(target));
}

TEST_F(CloudRun, TheOrganisationMustBeTheAccountsAndMayChangeUntilTheProjectExists) {
  Json target = kNewProject;
  target["organizationSlug"] = "unknown";
  // A slug that is not among the account's organisations stops the run at the organization step.
  EXPECT_EQ(code_of(run(target)), "SUPABASE_REFUSED");
  EXPECT_EQ(channel->events().back()["step"], "organization");

  // A creation refused in one organisation; the administrator picks another.
  api.server().then("POST", "/v1/projects", Reply::json(400, {{"message", "free projects"}}));
  EXPECT_EQ(code_of(run()), "SUPABASE_FREE_LIMIT");
  // The organization step takes the new slug because no project ref is saved yet.
  target["organizationSlug"] = "other";
  ASSERT_TRUE(run(target));
  EXPECT_EQ(api.creations().back().json()["organization_slug"], "other");
  EXPECT_EQ(saved().organization_slug, "other");

  // Once the project exists the organisation stays.
  ASSERT_TRUE(run());
  EXPECT_EQ(saved().organization_slug, "other");
  // Two creations: the refused one and the one that succeeded.
  EXPECT_EQ(api.creations().size(), 2u);
}

TEST_F(CloudRun, ApiKeysAddOnlyMissingDefaults) {
  const Json existing = {{"kind", "supabase_cloud_existing"}, {"projectRef", "existingref"}, {"clientSlug", "acme"}};
  api.set_projects(Json::array({{{"ref", "existingref"}, {"name", "Existing"}, {"status", "ACTIVE_HEALTHY"}}}));
  api.set_api_keys("existingref", Json::parse(R"([{"type": "publishable", "name": "default", "api_key": "k1"},
                                                 {"type": "secret", "name": "backup", "api_key": "k2"}])"));
  // A publishable default key exists and the only secret key is named backup, so exactly one
  // request adds the secret default key.
  ASSERT_TRUE(run(existing));
  const auto posts = api.server().requests_to("POST", "/v1/projects/existingref/api-keys");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].json().dump(), R"({"name":"default","type":"secret"})");

  // A key list that is not an array is refused; a deleted default key is made again.
  api.set_api_keys("existingref", Json::parse(R"([{"type": "secret", "name": "default"}])"));
  ASSERT_TRUE(run(existing));
  EXPECT_EQ(api.server().requests_to("POST", "/v1/projects/existingref/api-keys").size(), 2u);
  api.server().then("GET", "/v1/projects/existingref/api-keys", Reply::json(200, {{"keys", Json::array()}}));
  EXPECT_EQ(code_of(run(existing)), "SUPABASE_REFUSED");
  EXPECT_EQ(channel->summary().front(), "api_keys:failed");
}

TEST_F(CloudRun, ARejectedTokenEndsTheRunAtVerification) {
  ASSERT_TRUE(run());
  // The double now accepts only another token, so the stored one is rejected.
  api.accept_token("another-token");
  EXPECT_EQ(code_of(run()), "SUPABASE_ACCESS_NEEDED");
  // Verifying access fails first and no later step reports anything, while the ten completed steps
  // stay recorded.
  EXPECT_EQ(channel->summary(), std::vector<std::string>{"supabase_access:failed"});
  EXPECT_EQ(saved().completed_steps.size(), 10u);
}

TEST_F(CloudRun, SwitchingTheExistingProjectKeepsTheAccess) {
  api.set_projects(Json::array({{{"ref", "firstref"}, {"name", "A"}, {"status", "ACTIVE_HEALTHY"}},
                                {{"ref", "secondref"}, {"name", "B"}, {"status", "ACTIVE_HEALTHY"}}}));
  auto first = run({{"kind", "supabase_cloud_existing"}, {"projectRef", "firstref"}, {"clientSlug", "acme"}});
  ASSERT_TRUE(first) << first.error().code() << channel->events().back().dump();
  // The second run is made to fail at its end so the state left by switching can be read.
  later[S::HealthCheck]->on_execute = [](StepContext&) -> Result<void> { return bridge::fail(bridge::ErrorCode::SupabaseRefused); };
  EXPECT_EQ(code_of(run({{"kind", "supabase_cloud_existing"}, {"projectRef", "secondref"}, {"clientSlug", "acme"}})),
            "SUPABASE_REFUSED");
  const SetupState after = saved();
  // Switching the ref clears the first project's backend URL and publishable key but keeps the
  // access token and its step.
  EXPECT_EQ(after.project_ref, "secondref");
  EXPECT_FALSE(after.backend_url);
  EXPECT_FALSE(after.publishable_key);
  EXPECT_TRUE(after.has_step(S::SupabaseAccess));
  EXPECT_TRUE(after.supabase_access);
}

}  // namespace
}  // namespace corvane::provision::test
