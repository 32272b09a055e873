/*
 * Tests CompanyServerDouble on its own PostgresDatabase, reached through the real HttpClient,
 * which allows only the double's origin and trusts only the shared test CA. The fixture members
 * are built in declaration order: database, then the double on it, then the client. send turns
 * each reply into an Answer. A missing response gives status 0 and a null body, so a transport
 * failure shows up as a status mismatch. Tests that use setup-company first apply the migrations
 * and call configure.
 */
#include "company_server_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "provision/http/http.h"
#include "provision/api/sql_runner.h"

namespace corvane::doubles {
namespace {

using nlohmann::json;
using provision::HttpClient;
using provision::HttpRequest;

// 43 characters long. The wrong-shape case appends one more, making 44.
constexpr char kSecret[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ";
// sha256sum of the secret's 43 characters.
constexpr char kSecretDigest[] = "46ac578e31e253a0c2985c4b20b1cb9b0880822e3b934745a831032aec67eef0";
// Same length as kSecret, so the case that uses it differs from the right secret in content only,
// not in shape.
constexpr char kOtherSecret[] = "QPONMLKJIHGFEDCBAzyxwvutsrqponmlkjihgfedcba";

// Runs every .sql file in the server's migrations folder in sorted path order. ASSERT_FALSE inside
// a void helper returns only from the helper, so the calling test goes on after that failure.
void apply_migrations(PostgresDatabase& database) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(CORVANE_SERVER_SOURCES "/migrations")) {
    if (entry.path().extension() == ".sql") files.push_back(entry.path());
  }
  std::ranges::sort(files);
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    database.query(text.str());
  }
}

// Stores the given digest for secret checks. The last argument becomes the serverVersion that the
// healthy status answer reports.
void configure(PostgresDatabase& database, const std::string& digest) {
  database.query("select private.configure_server('https://acme.example', 'http://kong:8000', "
                 "'https://signin.corvane.app', '" + digest + "', '" + kSecret + "', 'acme', '1.1.0');");
}

// The body is parsed without exceptions, so text that is not JSON becomes a discarded value while
// the raw text stays in text. www_authenticate records only whether the header was present.
struct Answer {
  long status = 0;
  json body;
  std::string text;
  bool www_authenticate = false;
};

// database must be declared before company, because company is constructed from it.
struct CompanyServerTest : ::testing::Test {
  PostgresDatabase database;
  CompanyServerDouble company{database};
  HttpClient client = *HttpClient::build({company.origin()}, {TestCertificates::shared().ca_pem});

  Answer send(const std::string& method, const std::string& path, std::optional<json> body,
              std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpRequest request;
    request.method = method;
    request.url = company.origin() + path;
    request.headers = std::move(headers);
    request.json_body = std::move(body);
    auto response = client.send(request);
    if (!response) return {};
    return {response->status, json::parse(response->body, nullptr, false), response->body,
            response->www_authenticate.has_value()};
  }
  // An empty secret sends no header at all; this is how the "no secret" case differs from a wrong
  // one.
  Answer status_call(const std::string& secret, json body = {{"action", "status"}}) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!secret.empty()) headers.emplace_back("x-corvane-setup-secret", secret);
    return send("POST", "/functions/v1/setup-company", std::move(body), std::move(headers));
  }
  // apikey is always sent, even when empty. authorization is added only for a non-empty bearer.
  Answer pg_query(const std::string& apikey, const std::string& bearer, json body) {
    std::vector<std::pair<std::string, std::string>> headers{{"apikey", apikey}};
    if (!bearer.empty()) headers.emplace_back("authorization", "Bearer " + bearer);
    return send("POST", "/pg/query", std::move(body), std::move(headers));
  }
};

// /pg/query wants the service key both as apikey and as bearer. Every other mix is a 401 with no
// WWW-Authenticate header. A wrong field name or a non-string query gives 400, an SQL error gives
// 400 with code, message and a formattedError built from both, and a disabled endpoint gives 404.
TEST_F(CompanyServerTest, PgQueryWantsTheServiceKeyTwiceAndAnswersRowsOrPgMetaErrors) {
  const std::string key = company.service_key();
  struct Case {
    std::string apikey, bearer;
  };
  // In Case{"", key} the apikey header is present but empty, while in Case{key, ""} the
  // authorization header is absent.
  for (const auto& c : {Case{"", key}, Case{key, ""}, Case{"wrong", key}, Case{key, "wrong"}}) {
    const auto answer = pg_query(c.apikey, c.bearer, {{"query", "select 1 as one"}});
    EXPECT_EQ(answer.status, 401) << c.apikey << " / " << c.bearer;
    EXPECT_EQ(answer.body, json({{"message", "Unauthorized"}}));
    EXPECT_FALSE(answer.www_authenticate);
  }
  EXPECT_EQ(pg_query(key, key, {{"query", "select 1 as one"}}).body, json::parse(R"([{"one": 1}])"));
  EXPECT_EQ(pg_query(key, key, {{"sql", "select 1"}}).status, 400);
  EXPECT_EQ(pg_query(key, key, {{"query", 1}}).status, 400);

  const auto error = pg_query(key, key, {{"query", "select * from nowhere"}});
  EXPECT_EQ(error.status, 400);
  EXPECT_EQ(error.body, json({{"code", "42P01"},
                              {"message", "relation \"nowhere\" does not exist"},
                              {"formattedError", "ERROR:  42P01: relation \"nowhere\" does not exist"}}));

  company.enable_pg_query(false);
  EXPECT_EQ(pg_query(key, key, {{"query", "select 1"}}).status, 404);
}

// The host's runner, given the double's origin and service key, reads rows. Once setup is marked
// finished, the configure call comes back as SETUP_DONE, and a wrong key comes back as the
// access-needed code.
TEST_F(CompanyServerTest, TheHostsSelfHostedRunnerReadsItsAnswers) {
  apply_migrations(database);
  provision::SelfHostedSqlRunner runner(client, company.origin(), SecureString(company.service_key()));
  // private.config is empty straight after the migrations, so the count is 0.
  auto rows = runner.run("select count(*) as n from private.config;");
  ASSERT_TRUE(rows) << rows.error().code();
  EXPECT_EQ(*rows, json::parse(R"([{"n": 0}])"));

  company.mark_setup_finished();
  const std::string configure_sql = "select private.configure_server('https://acme.example', 'http://kong:8000', "
                                    "'https://signin.corvane.app', '" + std::string(kSecretDigest) + "', '" +
                                    kSecret + "', 'acme', '1.1.0');";
  auto refused = runner.run(configure_sql);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "SETUP_DONE");

  provision::SelfHostedSqlRunner wrong_key(client, company.origin(), SecureString("not-the-key"));
  auto denied = wrong_key.run("select 1;");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code(), "SUPABASE_ACCESS_NEEDED");
}

TEST_F(CompanyServerTest, SetupCompanyAnswersAsTheBundlesFunction) {
  apply_migrations(database);
  configure(database, kSecretDigest);
  const json healthy = {{"ok", true},
                        {"adminCreated", false},
                        {"serverVersion", "1.1.0"},
                        {"publishableKey", company.publishable_key()},
                        {"thisDeviceRegistered", false}};
  struct Case {
    const char* what;
    std::string secret;
    json body;
    long status;
    std::string code;  // error.code; "" for the healthy answer
  };
  // Each case changes one thing from the right call. A wrong secret, a missing one, or one a
  // character too long gives 403. A bad body gives 400: an unknown or missing action, a
  // non-object, an extra field, or a malformed deviceId.
  const Case cases[] = {
      {"right secret", kSecret, {{"action", "status"}}, 200, ""},
      {"another installation's secret", kOtherSecret, {{"action", "status"}}, 403, "FORBIDDEN"},
      {"no secret", "", {{"action", "status"}}, 403, "FORBIDDEN"},
      {"secret of the wrong shape", std::string(kSecret) + "A", {{"action", "status"}}, 403, "FORBIDDEN"},
      {"unknown action", kSecret, {{"action", "wipe"}}, 400, "BAD_REQUEST"},
      {"no action", kSecret, json::object(), 400, "BAD_REQUEST"},
      {"not an object", kSecret, json::array({"status"}), 400, "BAD_REQUEST"},
      {"unknown field", kSecret, {{"action", "status"}, {"extra", 1}}, 400, "BAD_REQUEST"},
      {"bad device id", kSecret, {{"action", "status"}, {"deviceId", "XYZ"}}, 400, "BAD_REQUEST"},
  };
  for (const auto& c : cases) {
    const auto answer = status_call(c.secret, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what;
    if (c.code.empty()) {
      EXPECT_EQ(answer.body, healthy) << c.what;
    } else {
      EXPECT_EQ(answer.body["error"]["code"], c.code) << c.what << ": " << answer.text;
    }
  }
  // Only POST is accepted; a GET with the right secret still gets 405.
  EXPECT_EQ(send("GET", "/functions/v1/setup-company", std::nullopt, {{"x-corvane-setup-secret", kSecret}}).status, 405);

  // The answer follows the database: an Administrator, this PC's device.
  database.query(
      "insert into auth.users (id, email) values ('a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', 'admin@acme.example');"
      "insert into public.profiles (id, username, display_name, role) "
      "values ('a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', 'admin', 'Admin', 'admin');"
      "insert into public.devices (id, public_key, name) values "
      "('0123456789abcdef0123456789abcdef', 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA', 'PC');");
  // Only a deviceId matching the inserted device makes thisDeviceRegistered true. Without one it
  // stays false even though the device row exists.
  auto registered = status_call(kSecret, {{"action", "status"}, {"deviceId", "0123456789abcdef0123456789abcdef"}});
  EXPECT_EQ(registered.body["adminCreated"], true);
  EXPECT_EQ(registered.body["thisDeviceRegistered"], true);
  EXPECT_EQ(status_call(kSecret).body["thisDeviceRegistered"], false);

  // The override changes only the reported version, not the database. Passing nullopt goes back to
  // the configured 1.1.0.
  company.override_server_version("1.0.9");
  EXPECT_EQ(status_call(kSecret).body["serverVersion"], "1.0.9");
  company.override_server_version(std::nullopt);
  EXPECT_EQ(status_call(kSecret).body["serverVersion"], "1.1.0");

  // With functions marked as not deployed, the endpoint answers 404 NOT_FOUND. They are deployed
  // again so the checks that follow meet a working function.
  company.set_functions_deployed(false);
  auto missing = status_call(kSecret);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["error"]["code"], "NOT_FOUND");
  company.set_functions_deployed(true);

  company.mark_setup_finished();
  // Both the right and the wrong secret get 409 SETUP_DONE, so the finished state takes precedence
  // over the 403 a wrong secret would otherwise get.
  for (const std::string& secret : {std::string(kSecret), std::string(kOtherSecret)}) {
    auto done = status_call(secret);
    EXPECT_EQ(done.status, 409);
    EXPECT_EQ(done.body["error"]["code"], "SETUP_DONE");
  }
}

TEST_F(CompanyServerTest, SetupCompanyIsMissingUntilTheMigrationsRan) {
  // No migrations ran in this test, so even the right secret gets 404 NOT_FOUND.
  auto answer = status_call(kSecret);
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body["error"]["code"], "NOT_FOUND");
}

TEST_F(CompanyServerTest, SetupStatusIsCalledAsTheServiceRole) {
  apply_migrations(database);
  configure(database, kSecretDigest);
  // Without its grant the function's own key cannot call it: the server fails.
  database.query("revoke execute on function public.setup_company_status(text, text) from service_role;");
  // The call gets 500 INTERNAL rather than 200 although secret and configuration are valid, so the
  // failure comes from the revoked grant alone.
  auto answer = status_call(kSecret);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body["error"]["code"], "INTERNAL");
}

TEST_F(CompanyServerTest, AuthSettingsWantThePublishableKey) {
  // The settings need the publishable key as apikey; a wrong key or none at all gives 401.
  EXPECT_EQ(send("GET", "/auth/v1/settings", std::nullopt, {{"apikey", "wrong"}}).status, 401);
  EXPECT_EQ(send("GET", "/auth/v1/settings", std::nullopt).status, 401);
  auto settings = send("GET", "/auth/v1/settings", std::nullopt, {{"apikey", company.publishable_key()}});
  EXPECT_EQ(settings.status, 200);
  EXPECT_EQ(settings.body["disable_signup"], true);
  // By default, email is the only external sign-in method turned on.
  EXPECT_EQ(settings.body["external"], json({{"email", true}, {"anonymous_users", false}, {"phone", false}}));

  // set_auth_settings replaces the whole answer rather than merging into it, so only
  // disable_signup is left.
  company.set_auth_settings({{"disable_signup", false}});
  EXPECT_EQ(send("GET", "/auth/v1/settings", std::nullopt, {{"apikey", company.publishable_key()}}).body,
            json({{"disable_signup", false}}));
}

// The recipe of the README: a cloud project's address reaches the double
// through the client's connect_to, with the test certificate's name check.
TEST_F(CompanyServerTest, ACloudProjectAddressReachesItThroughConnectTo) {
  company.enable_pg_query(false);
  const std::string project = "https://abcdefghijklmnopqrst.supabase.test";
  HttpClient cloud = *HttpClient::build(
      {project}, {TestCertificates::shared().ca_pem, {":443:127.0.0.1:" + std::to_string(company.server().port())}});
  HttpRequest request;
  request.url = project + "/auth/v1/settings";
  request.headers.emplace_back("apikey", company.publishable_key());
  auto response = cloud.send(request);
  ASSERT_TRUE(response) << response.error().code();
  EXPECT_EQ(response->status, 200);
  // The Host header still carries the project name; only the connection was redirected.
  EXPECT_EQ(company.requests().back().header("host"), "abcdefghijklmnopqrst.supabase.test");
}

}  // namespace
}  // namespace corvane::doubles
