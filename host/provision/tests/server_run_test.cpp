// Whole runs against the doubles over a real PostgreSQL database: the
// Management API with a cloud project whose own address is a company-server
// double, and a self-hosted company server. The bundle is the one the build
// generates from server/ unless a test writes its own.
#include <gtest/gtest.h>

#include "bundle_support.h"
#include "company_server_double.h"
#include "postgres_database.h"
#include "provision/bundle/bundle_steps.h"
#include "provision/commands.h"
#include "provision/steps/config_steps.h"
#include "provision/steps/run.h"
#include "provision_fixture.h"
#include "run_support.h"

namespace corvane::provision::test {
namespace {

using bridge::Json;
using doubles::Reply;
using S = ProvisionStep;

// This target asks for a new cloud project in organisation "acme", which SetUp lists as the only
// organisation on the API double.
const Json kNewProject = {{"kind", "supabase_cloud"},
                          {"organizationSlug", "acme"},
                          {"projectName", "Acme Server"},
                          {"clientSlug", "acme"}};

#ifndef CORVANE_GENERATED_BUNDLE
#error "the tests need the bundle the build generates (node)"
#endif

// RunsFindTheBundleInTheResourceDirectory expects load_bundle to resolve a resource_directory to
// this same subfolder.
std::filesystem::path generated_bundle() { return std::filesystem::path(CORVANE_GENERATED_BUNDLE) / "resources" / "server"; }

// Returns the step names of events with the given status, in the order they were sent.
std::vector<std::string> statuses(const RecordingChannel& channel, std::string_view status) {
  std::vector<std::string> out;
  for (const auto& e : channel.events()) {
    if (e["status"] == status) out.push_back(e["step"].get<std::string>());
  }
  return out;
}

// Events whose detail is null are skipped, so the list holds only the details that steps sent.
std::vector<std::string> details(const RecordingChannel& channel) {
  std::vector<std::string> out;
  for (const auto& e : channel.events()) {
    if (e["detail"].is_string()) out.push_back(e["detail"].get<std::string>());
  }
  return out;
}

// Counts recorded requests whose body contains the needle. Tests use it to show some bytes never
// reached the server.
std::size_t count_requests(const std::vector<doubles::RecordedRequest>& requests, std::string_view needle) {
  return static_cast<std::size_t>(std::ranges::count_if(
      requests, [&](const doubles::RecordedRequest& r) { return r.body.find(needle) != std::string::npos; }));
}

struct ServerRun : ProvisionFixture {
  doubles::PostgresDatabase db;
  // The cloud project's own address and a self-hosted server, on the same database.
  doubles::CompanyServerDouble project{db};
  // Both server doubles share one database. Migrations and configuration sent to either one land
  // in the tables that config_value and db.query read.
  doubles::CompanyServerDouble self_hosted{db};
  RunEnvironment environment;
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  // Sleeps are recorded instead of waited, and clock_now advances by each one. Wait loops
  // therefore see time pass at no real cost, and sleeps shows the intervals asked for.
  std::vector<std::chrono::seconds> sleeps;
  std::chrono::steady_clock::time_point clock_now{};
  // This value is returned by the lookup passed to run_environment. Update tests set it to a
  // finished run's backendUrl, or reset it to have no saved connection.
  std::optional<std::string> saved_connection;
  std::filesystem::path bundle_folder = generated_bundle();
  // The original state is kept alive because the registry's commands still refer to it.
  std::unique_ptr<ProvisionState> first_state;

  void SetUp() override {
    ProvisionFixture::SetUp();
    ProvisionOptions opts = options();
    // Project addresses (no port) reach the project double.
    opts.http.connect_to = {":443:127.0.0.1:" + std::to_string(project.server().port())};
    // The commands registered by the base fixture keep the first state.
    first_state = std::exchange(state, std::make_unique<ProvisionState>(storage, opener, opts));

    // The project double starts with pg_query disabled and no functions. Functions appear only
    // when the API double reports the setup-company deployment.
    project.enable_pg_query(false);
    project.set_functions_deployed(false);
    api.use_database(db);
    api.on_deployed([this](const std::string&, const std::string& slug) {
      if (slug == "setup-company") project.set_functions_deployed(true);
    });
    api.set_organizations(Json::parse(R"([{"slug": "acme", "name": "Acme"}])"));
    api.set_healthy_after(2);

    // run_environment supplies the real step table for this state. Bundle loading and timing are
    // then replaced, so runs read bundle_folder and use the fake clock.
    environment = run_environment(*state, [this]() -> Result<std::optional<std::string>> { return saved_connection; });
    environment.load_bundle = [this] { return load_bundle(bundle_folder); };
    environment.timing.monotonic_now = [this] { return clock_now; };
    environment.timing.sleep = [this](std::chrono::seconds d) {
      sleeps.push_back(d);
      clock_now += d;
    };
  }

  // Stores a personal token as Supabase access and marks the SupabaseAccess step done, so cloud
  // runs do not stop at the access step.
  void start_with_access() {
    SetupState setup;
    setup.supabase_access = SupabaseAccess{AccessKind::PersonalToken, SecureString("sbp_token"), {}, {}};
    setup.add_step(S::SupabaseAccess);
    save(setup);
  }

  // The server URL ends in a slash. The runs answer backendUrl as self_hosted.origin(), without
  // it.
  Json self_hosted_target() const {
    return {{"kind", "self_hosted"},
            {"serverUrl", self_hosted.origin() + "/"},
            {"serviceKey", self_hosted.service_key()},
            {"clientSlug", "acme"}};
  }

  Result<Json> run(const Json& target) {
    channel = std::make_shared<RecordingChannel>();
    return provision_run(*state, target, channel, environment);
  }

  std::string config_value(const std::string& key) {
    const Json rows = db.query("select value from private.config where key = '" + key + "';");
    return rows.empty() ? "<none>" : rows[0]["value"].get<std::string>();
  }
};

TEST_F(ServerRun, NewCloudProjectFromNothingToAConnectedServerAndASecondRunThatOnlyVerifies) {
  start_with_access();
  auto answer = run(kNewProject);
  ASSERT_TRUE(answer) << answer.error().code();
  const std::string ref = saved().project_ref.value_or("");
  EXPECT_EQ((*answer)["backendUrl"], "https://" + ref + ".supabase.test");
  EXPECT_EQ((*answer)["publishableKey"], project.publishable_key());
  // These are the ten steps of the new-cloud plan, each expected to reach "done" once.
  const std::vector<std::string> all{"supabase_access", "organization", "create_project", "wait_project",
                                     "api_keys",        "migrations",   "auth_config",    "server_config",
                                     "deploy_functions", "health_check"};
  EXPECT_EQ(statuses(*channel, "done"), all);

  // The server carries the bundle: every migration recorded, configured for
  // this installation, the auth settings and the functions deployed.
  auto bundle = load_bundle(bundle_folder);
  ASSERT_TRUE(bundle);
  const Json recorded = db.query("select version from supabase_migrations.schema_migrations order by version;");
  EXPECT_EQ(recorded.size(), bundle->manifest.migrations.size());
  EXPECT_EQ(config_value("public_backend_url"), "https://" + ref + ".supabase.test");
  EXPECT_EQ(config_value("functions_url"), "https://" + ref + ".supabase.test");
  // Only the SHA-256 hex digest of the setup secret is stored on the server, and it is compared
  // with the digest of the saved secret.
  EXPECT_EQ(config_value("setup_secret_sha256"), sha256_hex(as_bytes(saved().setup_secret->view())));
  EXPECT_EQ(config_value("client_slug"), "acme");
  EXPECT_EQ(config_value("server_version"), bundle->manifest.server_version);
  EXPECT_TRUE(auth_settings_match(Json::parse(api.auth_config(ref).dump())));
  ASSERT_EQ(api.deployments().size(), bundle->manifest.functions.size());
  // Deployed in the manifest's order, each with the platform's JWT check off.
  const std::size_t function_count = bundle->manifest.functions.size();
  const auto deployed_functions = api.deployments();
  // The index-by-index comparison is within bounds because the two sizes were asserted equal just
  // above.
  for (std::size_t i = 0; i < function_count; ++i) {
    const auto& deployed = deployed_functions[i];
    const auto& function = bundle->manifest.functions[i];
    EXPECT_EQ(deployed.metadata,
              (nlohmann::json{{"name", function.name}, {"entrypoint_path", function.path}, {"verify_jwt", false}}));
    EXPECT_EQ(deployed.file_name, function.path);
    EXPECT_EQ(deployed.file_content_type, "application/octet-stream");
  }
  // Each deployment sends a "Function i of n" detail, so the last one names the final function.
  EXPECT_EQ(details(*channel).back(),
            "Function " + std::to_string(function_count) + " of " + std::to_string(function_count));

  // A second run verifies every step and answers the same.
  const auto creations = api.creations().size();
  const auto deployments = api.deployments().size();
  auto again = run(kNewProject);
  ASSERT_TRUE(again) << again.error().code();
  EXPECT_EQ(*again, *answer);
  EXPECT_EQ(statuses(*channel, "done"), all);
  // Only health_check reports "active" on the second run; every other step verifies as held. The
  // done counts still rise from 1 to 10, and no project or deployment is added.
  EXPECT_EQ(statuses(*channel, "active"), std::vector<std::string>{"health_check"});
  std::vector<int> done;
  for (const auto& e : channel->events()) {
    if (e["status"] == "done") done.push_back(e["done"].get<int>());
  }
  EXPECT_EQ(done, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(api.creations().size(), creations);
  EXPECT_EQ(api.deployments().size(), deployments);
}

// The project never turns healthy, and with a 30-second limit the fake clock passes it during
// waiting. The first run fails with PROJECT_NOT_READY after the project was created and saved.
TEST_F(ServerRun, ARunInterruptedWhileWaitingResumesThere) {
  start_with_access();
  api.set_healthy_after(-1);
  environment.timing.wait_limit = std::chrono::seconds(30);
  EXPECT_EQ(code_of(run(kNewProject)), "PROJECT_NOT_READY");

  // Once the project is marked healthy, the second run first executes wait_project; the steps
  // before it verify. Only one project creation is recorded.
  api.set_project_status(*saved().project_ref, "ACTIVE_HEALTHY");
  environment.timing.wait_limit = kProjectWaitLimit;
  ASSERT_TRUE(run(kNewProject));
  const auto active = statuses(*channel, "active");
  EXPECT_EQ(active.front(), "wait_project");
  EXPECT_EQ(api.creations().size(), 1u);
}

// The project double is marked as set up after the first run. A fresh installation that picks this
// project gets SETUP_DONE from server_config, and server_config is not saved.
TEST_F(ServerRun, AnExistingProjectOfAFinishedSetUpIsNotConfiguredAgain) {
  start_with_access();
  ASSERT_TRUE(run(kNewProject));
  project.mark_setup_finished();
  const std::string ref = *saved().project_ref;

  // Another installation picks the same project.
  SetupState other;
  other.supabase_access = SupabaseAccess{AccessKind::PersonalToken, SecureString("sbp_token"), {}, {}};
  other.add_step(S::SupabaseAccess);
  save(other);
  const Json existing = {{"kind", "supabase_cloud_existing"}, {"projectRef", ref}, {"clientSlug", "acme"}};
  EXPECT_EQ(code_of(run(existing)), "SETUP_DONE");
  EXPECT_EQ(statuses(*channel, "failed"), std::vector<std::string>{"server_config"});
  EXPECT_FALSE(saved().has_step(S::ServerConfig));
}

// The configuration stores the internal gateway from settings as functions_url and the origin as
// public_backend_url. broker_base is stored without the trailing slash that settings add.
TEST_F(ServerRun, SelfHostedServerOnTheRealDatabaseThenSetUpDoneAfterItFinished) {
  save(SetupState{});
  auto answer = run(self_hosted_target());
  ASSERT_TRUE(answer) << answer.error().code();
  EXPECT_EQ((*answer)["backendUrl"], self_hosted.origin());
  EXPECT_EQ((*answer)["publishableKey"], self_hosted.publishable_key());
  EXPECT_EQ(statuses(*channel, "done"), (std::vector<std::string>{"connect", "migrations", "server_config",
                                                                  "check_functions", "check_auth", "health_check"}));
  EXPECT_EQ(config_value("functions_url"), "http://kong:8000");
  EXPECT_EQ(config_value("public_backend_url"), self_hosted.origin());
  EXPECT_EQ(config_value("broker_base"), broker.base());

  // After the server is marked finished, connect verifies as held and reports only "done".
  // check_functions then fails with SETUP_DONE.
  self_hosted.mark_setup_finished();
  EXPECT_EQ(code_of(run(self_hosted_target())), "SETUP_DONE");
  EXPECT_EQ(statuses(*channel, "failed"), std::vector<std::string>{"check_functions"});
  EXPECT_EQ(channel->summary().front(), "connect:done");  // verified, not executed
}

// Removing ServerConfig from the saved steps makes the second run execute it again. Both stored
// internal secrets are 43 characters long and differ.
TEST_F(ServerRun, EachServerConfigurationDrawsAFreshInternalSecret) {
  save(SetupState{});
  ASSERT_TRUE(run(self_hosted_target()));
  const std::string first = config_value("internal_secret");
  SetupState setup = saved();
  setup.remove_step(S::ServerConfig);
  save(setup);
  ASSERT_TRUE(run(self_hosted_target()));
  const std::string second = config_value("internal_secret");
  EXPECT_EQ(first.size(), 43u);
  EXPECT_EQ(second.size(), 43u);
  EXPECT_NE(first, second);
}

TEST_F(ServerRun, ASelfHostedServerRunningOtherFunctionsOrLooseAuthIsRefused) {
  save(SetupState{});
  auto bundle = load_bundle(bundle_folder);
  ASSERT_TRUE(bundle);
  const std::string version = bundle->manifest.server_version;

  // A server version that differs from the bundle's gives SERVER_FUNCTIONS_MISSING, and no
  // publishable key is saved.
  self_hosted.override_server_version(version + "-beta");
  EXPECT_EQ(code_of(run(self_hosted_target())), "SERVER_FUNCTIONS_MISSING");
  EXPECT_FALSE(saved().publishable_key);

  self_hosted.override_server_version(std::nullopt);
  struct Case {
    const char* settings;
    const char* code;
  };
  // Only disable_signup true with email sign-in enabled passes. Open sign-up, disabled email,
  // anonymous users and a missing "external" are each refused.
  const Case cases[] = {
      {R"({"disable_signup": false, "external": {"email": true}})", "SERVER_AUTH_SETTINGS"},
      {R"({"disable_signup": true, "external": {"email": false}})", "SERVER_AUTH_SETTINGS"},
      {R"({"disable_signup": true, "external": {"email": true, "anonymous_users": true}})", "SERVER_AUTH_SETTINGS"},
      {R"({"disable_signup": true})", "SERVER_AUTH_SETTINGS"},
      {R"({"disable_signup": true, "external": {"email": true}})", "<ok>"},
  };
  for (const auto& c : cases) {
    self_hosted.set_auth_settings(Json::parse(c.settings));
    EXPECT_EQ(code_of(run(self_hosted_target())), c.code) << c.settings;
  }
}

TEST_F(ServerRun, AnswersThatAreNotHealthyAreNeverStored) {
  save(SetupState{});
  struct Case {
    Reply reply;
    const char* code;
  };
  // The padding is 9 << 20 bytes of 'x' (9 MiB). That answer is expected to give INTERNAL instead
  // of being stored.
  Reply big = Reply::json(200, {{"ok", true}, {"publishableKey", "k"}, {"pad", std::string(9 << 20, 'x')}});
  Case cases[] = {
      {Reply::text(200, "<html>not json</html>", "text/html"), "SUPABASE_REFUSED"},
      {Reply::json(200, {{"ok", true}, {"publishableKey", "bad key with spaces"}}), "SUPABASE_REFUSED"},
      {Reply::json(200, {{"ok", "yes"}, {"publishableKey", "k"}}), "SUPABASE_REFUSED"},
      {Reply::json(302, Json::object()).with_header("location", "https://elsewhere.example/"), "SUPABASE_REFUSED"},
      {std::move(big), "INTERNAL"},
      {Reply::json(403, {{"error", {{"code", "FORBIDDEN"}}}}), "FORBIDDEN"},
      {Reply::json(500, {{"error", {{"code", "WHATEVER"}}}}), "SUPABASE_REFUSED"},
  };
  // check_functions takes the first status answer; health_check the second.
  for (auto& c : cases) {
    // The first queued reply is a valid status answer for check_functions. The second is the case
    // under test, and health_check receives it.
    self_hosted.server().then("POST", "/functions/v1/setup-company",
                              Reply::json(200, {{"ok", true},
                                                {"serverVersion", load_bundle(bundle_folder)->manifest.server_version},
                                                {"publishableKey", self_hosted.publishable_key()}}));
    self_hosted.server().then("POST", "/functions/v1/setup-company", std::move(c.reply));
    EXPECT_EQ(code_of(run(self_hosted_target())), c.code) << c.code;
    const SetupState after = saved();
    // Whatever the failure, backend_url stays unset, and health_check is the only failed step.
    EXPECT_FALSE(after.backend_url);
    EXPECT_FALSE(after.has_step(S::HealthCheck));
    EXPECT_EQ(statuses(*channel, "failed"), std::vector<std::string>{"health_check"});
  }
}

// The stored server_version is rolled back to 0.9.0 so the update has something to change.
// saved_connection gives the update the backend of the finished run.
TEST_F(ServerRun, ACloudServerUpdateRunsThreeStepsAndEmptiesTheAccess) {
  start_with_access();
  auto answer = run(kNewProject);
  ASSERT_TRUE(answer);
  saved_connection = (*answer)["backendUrl"].get<std::string>();
  db.query("update private.config set value = '0.9.0' where key = 'server_version';");

  // Without a sign-in first there is no access to use.
  channel = std::make_shared<RecordingChannel>();
  // Without an access put in the slot, the update refuses before any step.
  EXPECT_EQ(code_of(provision_update_server(*state, channel, std::nullopt, environment)), "SUPABASE_ACCESS_NEEDED");

  // The OAuth access expires one hour after the fixture clock's start.
  state->put_slot_access(oauth_access("access-7", "refresh-7", kStartTime + 3600));
  const auto before = saved();
  auto updated = provision_update_server(*state, channel, std::nullopt, environment);
  ASSERT_TRUE(updated) << updated.error().code();
  const auto version = load_bundle(bundle_folder)->manifest.server_version;
  EXPECT_EQ(updated->dump(), Json({{"serverVersion", version}}).dump());
  // The cloud update runs migrations, deploy_functions and server_config in that order and
  // restores the bundle's version. Afterwards the slot is emptied, the broker records one
  // revocation, and the saved state matches what was saved before.
  EXPECT_EQ(statuses(*channel, "done"), (std::vector<std::string>{"migrations", "deploy_functions", "server_config"}));
  EXPECT_EQ(config_value("server_version"), version);
  EXPECT_FALSE(state->slot_holds_access());
  ASSERT_EQ(broker.revocations().size(), 1u);
  EXPECT_EQ(saved(), before);  // the update saves nothing
}

TEST_F(ServerRun, ASelfHostedUpdateNeedsAValidServiceKey) {
  save(SetupState{});
  auto answer = run(self_hosted_target());
  ASSERT_TRUE(answer);
  saved_connection = (*answer)["backendUrl"].get<std::string>();
  channel = std::make_shared<RecordingChannel>();
  // A blank service key counts as no access, while a non-blank but short key gives INVALID_CODE.
  EXPECT_EQ(code_of(provision_update_server(*state, channel, std::string("   "), environment)), "SUPABASE_ACCESS_NEEDED");
  EXPECT_EQ(code_of(provision_update_server(*state, channel, std::string("short"), environment)), "INVALID_CODE");
  auto updated = provision_update_server(*state, channel, self_hosted.service_key(), environment);
  ASSERT_TRUE(updated) << updated.error().code();
  // A self-hosted update runs connect in place of deploy_functions.
  EXPECT_EQ(statuses(*channel, "done"), (std::vector<std::string>{"connect", "migrations", "server_config"}));

  saved_connection.reset();
  // With no saved connection, the update is refused with NOT_ALLOWED.
  EXPECT_EQ(code_of(provision_update_server(*state, channel, self_hosted.service_key(), environment)), "NOT_ALLOWED");
}

// This test runs on the base fixture, so the registered provision_run command uses a state that
// has no resource directory.
TEST_F(ProvisionFixture, RunsFindTheBundleInTheResourceDirectory) {
  // Without a resource directory nothing can be loaded.
  EXPECT_EQ(code_of(run_environment(*state, {}).load_bundle()), "IO");

  ProvisionOptions opts = options();
  opts.resource_directory = std::filesystem::path(CORVANE_GENERATED_BUNDLE);
  // With resource_directory set to the generated root, load_bundle finds the bundle in
  // resources/server below it.
  ProvisionState located(storage, opener, opts);
  auto bundle = run_environment(located, {}).load_bundle();
  ASSERT_TRUE(bundle) << bundle.error().code();
  EXPECT_EQ(bundle->folder, generated_bundle());

  // The registered command (on the state without one) answers the same.
  struct Channels final : bridge::ChannelFactory {
    std::shared_ptr<bridge::ProgressChannel> open(std::uint64_t) override { return std::make_shared<RecordingChannel>(); }
  } channels;
  // The "__channel" entry asks the dispatcher to open progress channel 1 through the factory. The
  // command still answers IO because its state has no resource directory.
  const Json args = {{"target", kNewProject}, {"onProgress", {{"__channel", 1}}}};
  const auto answer = bridge::Dispatcher(registry).dispatch(bridge::Call{"provision_run", args.dump(), {}}, &channels);
  EXPECT_EQ(code_of(answer), "IO") << answer.body;
}

// The migrations step on a bundle of its own, the other steps doubles.
struct MigrationRun : ServerRun {
  BundleFolder bundle{true};
  std::map<ProvisionStep, std::shared_ptr<TestStep>> others;

  void SetUp() override {
    ServerRun::SetUp();
    // Six migrations are added, with versions 20250101000001 to 20250101000006, and each creates
    // table t1 to t6.
    for (int i = 1; i <= 6; ++i) {
      bundle.add_migration("2025010100000" + std::to_string(i), "step_" + std::to_string(i),
                           "create table t" + std::to_string(i) + " (id int);\n");
    }
    bundle.add_function("setup-company", "export default 1;\n");
    bundle.write_manifest();
    bundle_folder = bundle.folder();
    StepTable table;
    table[S::Connect] = connect_step();
    table[S::Migrations] = migrations_step();
    others = fill_with_test_steps(table, Plan::SelfHosted);
    environment.steps = table;
    save(SetupState{});
  }
};

TEST_F(MigrationRun, OnlyUnrecordedMigrationsRunWithTheirNumbers) {
  // Versions 1 to 3 are recorded without their tables being created. The run then executes only 4
  // to 6, numbering each against all six.
  db.query(migrations_table_sql() +
           "\ninsert into supabase_migrations.schema_migrations (version, name) values "
           "('20250101000001', 'step_1'), ('20250101000002', 'step_2'), ('20250101000003', 'step_3');");
  ASSERT_TRUE(run(self_hosted_target()));
  EXPECT_EQ(details(*channel), (std::vector<std::string>{"Migration 4 of 6", "Migration 5 of 6", "Migration 6 of 6"}));
  EXPECT_EQ(db.query("select count(*) as n from pg_tables where tablename in ('t1','t2','t3');")[0]["n"], 0);
  EXPECT_EQ(db.query("select count(*) as n from pg_tables where tablename in ('t4','t5','t6');")[0]["n"], 3);

  // Once all are recorded, executing the step again sends no detail and only
  // the table statement and the version query.
  SetupState setup = saved();
  // Removing the Migrations step makes the next run execute it again, with every version already
  // recorded.
  setup.remove_step(S::Migrations);
  save(setup);
  const auto sent = self_hosted.requests().size();
  ASSERT_TRUE(run(self_hosted_target()));
  EXPECT_TRUE(details(*channel).empty());
  // The three requests are the connect step's check, the migrations table statement and the
  // version query.
  EXPECT_EQ(self_hosted.requests().size() - sent, 3u);  // connect's check, the table, the versions
}

TEST_F(MigrationRun, AFailingMigrationKeepsTheOnesBeforeItRecorded) {
  // The seventh migration has a syntax error. The six before it stay recorded, and the failed
  // event keeps the detail "Migration 7 of 7".
  bundle.add_migration("20250101000007", "broken", "create table t7 (id int;\n");
  bundle.write_manifest();
  EXPECT_EQ(code_of(run(self_hosted_target())), "SUPABASE_REFUSED");
  EXPECT_EQ(db.query("select count(*) as n from supabase_migrations.schema_migrations;")[0]["n"], 6);
  EXPECT_EQ(statuses(*channel, "failed"), std::vector<std::string>{"migrations"});
  EXPECT_EQ(channel->events().back()["detail"], "Migration 7 of 7");
}

TEST_F(MigrationRun, AByteOrderMarkIsLeftOutOfWhatIsSent) {
  // The file starts with a UTF-8 byte order mark. The table is still created, and no request body
  // contains those bytes.
  bundle.add_migration("20250101000007", "with_mark", "\xEF\xBB\xBF" "create table t7 (id int);\n");
  bundle.write_manifest();
  ASSERT_TRUE(run(self_hosted_target()));
  EXPECT_EQ(db.query("select count(*) as n from pg_tables where tablename = 't7';")[0]["n"], 1);
  EXPECT_EQ(count_requests(self_hosted.requests(), "\xEF\xBB\xBF"), 0u);
}

TEST_F(MigrationRun, AChangedFileStopsTheRunBeforeAnyRequest) {
  // Rewriting migration 4 after the manifest was written makes loading fail with BUNDLE_INVALID.
  // This happens before any connection, event or write to the state file.
  write_file(bundle.folder() / "migrations/20250101000004_step_4.sql", "create table t4 (id bigint);\n");
  EXPECT_EQ(code_of(run(self_hosted_target())), "BUNDLE_INVALID");
  EXPECT_EQ(self_hosted.server().connections(), 0);
  EXPECT_TRUE(channel->events().empty());
  EXPECT_EQ(plaintext().find("self_hosted"), std::string::npos);  // the state was not touched
}

// The auth configuration of a cloud project, on the Management API double.
struct AuthConfigRun : ServerRun {
  std::string ref = "abcdefghijklmnopqrst";
  void SetUp() override {
    ServerRun::SetUp();
    // The API double lists one healthy project with this ref, so the existing-cloud plan can
    // select it. Auth configuration is the only real step.
    api.set_projects(Json::parse(R"([{"ref": "abcdefghijklmnopqrst", "name": "Acme", "status": "ACTIVE_HEALTHY"}])"));
    StepTable table;
    table[S::AuthConfig] = auth_config_step();
    fill_with_test_steps(table, Plan::ExistingCloud);
    environment.steps = table;
    start_with_access();
  }
  Result<Json> run_existing() {
    return run({{"kind", "supabase_cloud_existing"}, {"projectRef", ref}, {"clientSlug", "acme"}});
  }
  std::size_t gets() { return api.server().requests_to("GET", "/v1/projects/" + ref + "/config/auth").size(); }
};

TEST_F(AuthConfigRun, AMatchOnTheThirdCheckFinishesAfterTwoSleepsWithOnePatch) {
  // With a lag of 2, the third GET sees the patched settings. That gives three GETs, one patch and
  // two 10-second sleeps in between.
  api.set_auth_config_lag(2);
  ASSERT_TRUE(run_existing());
  EXPECT_EQ(api.auth_patches(ref).size(), 1u);
  EXPECT_EQ(gets(), 3u);
  EXPECT_EQ(sleeps, (std::vector<std::chrono::seconds>{std::chrono::seconds(10), std::chrono::seconds(10)}));
  const Json patch = Json::parse(api.auth_patches(ref).front().body);
  EXPECT_EQ(patch, desired_auth_settings());
}

TEST_F(AuthConfigRun, TwoAttemptsWithoutAMatchAreRefused) {
  // The API double ignores patches, so the settings never match. The step gives up with
  // SUPABASE_REFUSED after 2 patches, 8 GETs and 6 sleeps in all, and AuthConfig is not saved.
  api.ignore_auth_patches(true);
  EXPECT_EQ(code_of(run_existing()), "SUPABASE_REFUSED");
  EXPECT_EQ(api.auth_patches(ref).size(), 2u);
  EXPECT_EQ(gets(), 8u);
  EXPECT_EQ(sleeps.size(), 6u);
  EXPECT_FALSE(saved().has_step(S::AuthConfig));
}

TEST(AuthSettings, EveryKeyMustHaveTheSameKindAndValue) {
  struct Case {
    const char* change;
    bool matches;
  };
  // A changed value with the same JSON kind may still match, as site_url does. A number in place
  // of an integer, a string, 1 in place of a boolean, or null does not.
  const Case cases[] = {
      {R"({})", true},
      {R"({"site_url": "https://x.example"})", true},
      {R"({"jwt_exp": 600.0})", false},
      {R"({"jwt_exp": "600"})", false},
      {R"({"disable_signup": 1})", false},
      {R"({"password_required_characters": "abc"})", false},
      {R"({"mfa_phone_verify_enabled": null})", false},
  };
  for (const auto& c : cases) {
    Json config = desired_auth_settings();
    config.update(Json::parse(c.change));
    EXPECT_EQ(auth_settings_match(config), c.matches) << c.change;
  }
  // A missing key fails the match, and so does a non-object.
  Json missing = desired_auth_settings();
  missing.erase("hook_custom_access_token_uri");
  EXPECT_FALSE(auth_settings_match(missing));
  EXPECT_FALSE(auth_settings_match(Json::array()));
}

TEST(ServerConfiguration, EveryArgumentIsCheckedBeforeTheSqlIsMade) {
  const auto valid = [] {
    // This valid configuration has a 64-character lower-case digest and a 43-character internal
    // secret. Each case below changes one field and must be refused with INVALID_CODE.
    return ServerConfiguration{"https://abc.supabase.co", "https://abc.supabase.co", "https://signin.corvane.app",
                               std::string(64, 'a'), SecureString(std::string(43, 'A')), "acme", "1.2.3-rc.1"};
  };
  EXPECT_TRUE(check_server_configuration(valid(), "http://kong:8000"));
  auto gateway = valid();
  gateway.functions_url = "http://kong:8000";
  // A plain-http functions_url is accepted only when it equals the internal gateway URL passed in.
  EXPECT_TRUE(check_server_configuration(gateway, "http://kong:8000"));

  const std::vector<std::pair<const char*, std::function<void(ServerConfiguration&)>>> breaks{
      {"backend with a path", [](auto& c) { c.public_backend_url = "https://abc.supabase.co/x"; }},
      {"backend with a slash", [](auto& c) { c.public_backend_url = "https://abc.supabase.co/"; }},
      {"plain http functions", [](auto& c) { c.functions_url = "http://abc.supabase.co"; }},
      {"broker with a query", [](auto& c) { c.broker_base = "https://signin.corvane.app?x=1"; }},
      {"upper-case digest", [](auto& c) { c.setup_secret_sha256 = std::string(64, 'A'); }},
      {"short secret", [](auto& c) { c.internal_secret = SecureString(std::string(42, 'A')); }},
      {"client slug", [](auto& c) { c.client_slug = "-acme"; }},
      {"six-digit version part", [](auto& c) { c.server_version = "123456.0.0"; }},
      {"quote in the version", [](auto& c) { c.server_version = "1.0.0-a'b"; }},
  };
  for (const auto& [what, change] : breaks) {
    auto c = valid();
    change(c);
    EXPECT_EQ(code_of(check_server_configuration(c, "http://kong:8000")), "INVALID_CODE") << what;
  }
  // A quote in the client slug is doubled inside the SQL literal, so "o'brien" appears as
  // 'o''brien'.
  auto quoted = valid();
  quoted.client_slug = "o'brien";
  EXPECT_NE(configure_server_sql(quoted).str().find("'o''brien'"), std::string::npos);
}

TEST(ServerVersion, ReleaseVersions) {
  // A release version has three numeric parts of at most five digits, with an optional hyphen
  // suffix or plus suffix.
  for (const char* ok : {"1.0.0", "12345.0.99999", "1.2.3-rc.1", "1.2.3+build-7"}) {
    EXPECT_TRUE(is_release_version(ok)) << ok;
  }
  // With a 40-character suffix the whole string is 46 characters and passes. One more character,
  // 47 in all, is refused.
  EXPECT_TRUE(is_release_version("1.0.0-" + std::string(40, 'a')));
  for (const char* bad : {"1.0", "1.0.0.0", "123456.0.0", "1.0.0-", "1.0.0_rc", "v1.0.0", "1..0", "1.0.0-a b"}) {
    EXPECT_FALSE(is_release_version(bad)) << bad;
  }
  EXPECT_FALSE(is_release_version("1.0.0-" + std::string(41, 'a')));
}

}  // namespace
}  // namespace corvane::provision::test
