/*
 * Tests ManagementApiDouble and its parse_form_data helper through the host's ManagementApi, whose
 * token provider always succeeds and whose client trusts only the shared CA. SetUp registers one
 * active project under kRef before every fixture test, so other refs get 404. The double records
 * accepted deployments and auth patches per ref. It answers SQL from an attached PostgresDatabase,
 * or from a handler set with on_sql for that ref. A reply scripted on server() answers before
 * either.
 */
#include "service_doubles.h"

#include <gtest/gtest.h>

#include "provision/http/http.h"
#include "provision/api/management_api.h"
#include "provision/api/sql_runner.h"

namespace corvane::doubles {
namespace {

using nlohmann::json;
using provision::HttpClient;
using provision::ManagementApi;
using provision::MultipartPart;

constexpr char kRef[] = "abcdefghijklmnopqrst";

// Copies the string's bytes as they are, including embedded NULs when the string holds them.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

struct ManagementApiTest : ::testing::Test {
  ManagementApiDouble double_api;
  HttpClient client = *HttpClient::build({double_api.base()}, {TestCertificates::shared().ca_pem});
  ManagementApi api{client, double_api.base(), [] { return provision::Result<SecureString>(SecureString("sbp_token")); }};
  std::string project_path = std::string("/v1/projects/") + kRef;

  void SetUp() override { double_api.set_projects(json::array({{{"ref", kRef}, {"status", "ACTIVE_HEALTHY"}}})); }

  // Status 0 with a null body means no response at all. A body that is not JSON becomes a
  // discarded value instead of throwing.
  std::pair<long, json> call(const std::string& method, const std::string& path, std::optional<json> body = std::nullopt) {
    auto response = api.call(method, path, std::move(body));
    if (!response) return {0, nullptr};
    return {response->status, json::parse(response->body, nullptr, false)};
  }
  // The slug travels in the query string, and the upload gets a 30-second timeout.
  std::pair<long, json> deploy(const std::string& slug, std::vector<MultipartPart> parts) {
    auto response = api.call_multipart(project_path + "/functions/deploy?slug=" + slug, std::move(parts),
                                       std::chrono::seconds(30));
    if (!response) return {0, nullptr};
    return {response->status, json::parse(response->body, nullptr, false)};
  }
};

// Checks the parser's parsing rules. A preamble and an epilogue are skipped, and trailing spaces
// after a delimiter are allowed. Header names match regardless of case. A line starting with the
// boundary text but continuing otherwise stays inside the data.
TEST(FormData, ReadsPartsByTheBoundaryOfTheContentType) {
  const std::string body =
      "preamble\r\n"
      "--b\"q\r\n"
      "Content-Disposition: form-data; name=\"metadata\"\r\n"
      "\r\n"
      "{\"a\":1}\r\n"
      "--b\"q  \r\n"
      "content-disposition: form-data; name=\"file\"; filename=\"setup-company/index.js\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "\r\n"
      "line\r\n--b\"not the boundary\r\n\r\n"
      "--b\"q--\r\n"
      "epilogue";
  // The quoted parameter with an escaped quote yields the boundary b"q. The charset parameter
  // before it does not interfere.
  const auto parts = parse_form_data("multipart/form-data; charset=utf-8; boundary=\"b\\\"q\"", body);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "metadata");
  EXPECT_EQ((*parts)[0].file_name, std::nullopt);
  // A part without a Content-Type header gets an empty string, while a missing filename gives
  // nullopt.
  EXPECT_EQ((*parts)[0].content_type, "");
  EXPECT_EQ((*parts)[0].data, "{\"a\":1}");
  EXPECT_EQ((*parts)[1].name, "file");
  EXPECT_EQ((*parts)[1].file_name, "setup-company/index.js");
  EXPECT_EQ((*parts)[1].content_type, "application/octet-stream");
  // The CRLF just before a delimiter belongs to the delimiter. Of the two CRLFs that end the file
  // part, only the first is kept.
  EXPECT_EQ((*parts)[1].data, "line\r\n--b\"not the boundary\r\n");
}

TEST(FormData, RefusesWhatIsNotAWellFormedForm) {
  const std::string part = "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n";
  struct Case {
    const char* what;
    std::string content_type;
    std::string body;
  };
  // Each case breaks exactly one rule, so any single accepted case shows which check is missing.
  const Case cases[] = {
      {"another media type", "application/json; boundary=xyz", part + "--xyz--"},
      {"no boundary", "multipart/form-data", part + "--xyz--"},
      {"unterminated quoted boundary", "multipart/form-data; boundary=\"xyz", part + "--xyz--"},
      {"no close delimiter", "multipart/form-data; boundary=xyz", part},
      {"no delimiter at all", "multipart/form-data; boundary=xyz", "value"},
      {"part without a name", "multipart/form-data; boundary=xyz",
       "--xyz\r\nContent-Disposition: form-data\r\n\r\nvalue\r\n--xyz--"},
      {"part that is not form-data", "multipart/form-data; boundary=xyz",
       "--xyz\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nvalue\r\n--xyz--"},
      {"part without headers", "multipart/form-data; boundary=xyz", "--xyz\r\n\r\nvalue\r\n--xyz--"},
      {"garbage after a delimiter", "multipart/form-data; boundary=xyz", "--xyzjunk\r\n\r\nvalue\r\n--xyz--"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_form_data(c.content_type, c.body)) << c.what;
  // The media type is compared without regard to case.
  EXPECT_TRUE(parse_form_data("Multipart/Form-Data; boundary=xyz", part + "--xyz--"));
}

TEST_F(ManagementApiTest, DeploymentsSentByTheHostsClientAreRecordedByteForByte) {
  // The file holds CRLFs, "--", a NUL and 0xff, so any text conversion, truncation or boundary
  // mix-up would change it.
  std::string file = "export default 1;\r\n--\r\n";
  // The explicit length 6 keeps the NUL, at which a plain C-string constructor would stop.
  file += std::string("\0\xff\r\n\r\n", 6);
  const json metadata = {{"name", "setup-company"}, {"entrypoint_path", "setup-company/index.js"}, {"verify_jwt", false}};
  std::vector<std::pair<std::string, std::string>> deployed;
  double_api.on_deployed([&](const std::string& ref, const std::string& slug) { deployed.emplace_back(ref, slug); });

  // Two deploys of the same slug report versions 1 then 2. Each one is recorded and each fires
  // on_deployed.
  for (int version = 1; version <= 2; ++version) {
    auto [status, body] = deploy("setup-company", {{"metadata", std::nullopt, std::nullopt, bytes(metadata.dump())},
                                                   {"file", "setup-company/index.js", "application/octet-stream", bytes(file)}});
    EXPECT_EQ(status, 201);
    EXPECT_EQ(body["slug"], "setup-company");
    EXPECT_EQ(body["version"], version);
    EXPECT_EQ(body["status"], "ACTIVE");
  }
  const auto deployments = double_api.deployments();
  ASSERT_EQ(deployments.size(), 2u);
  EXPECT_EQ(deployments[0].ref, kRef);
  EXPECT_EQ(deployments[0].slug, "setup-company");
  EXPECT_EQ(deployments[0].metadata, metadata);
  EXPECT_EQ(deployments[0].file_name, "setup-company/index.js");
  EXPECT_EQ(deployments[0].file_content_type, "application/octet-stream");
  EXPECT_EQ(deployments[0].file, file);
  EXPECT_EQ(deployed, (std::vector<std::pair<std::string, std::string>>{{kRef, "setup-company"}, {kRef, "setup-company"}}));
}

TEST_F(ManagementApiTest, DeploymentsThatAreNotAFunctionFormAreRefused) {
  const auto metadata = [](const char* entrypoint) {
    return MultipartPart{"metadata", std::nullopt, std::nullopt, bytes(json({{"entrypoint_path", entrypoint}}).dump())};
  };
  const MultipartPart file{"file", "fn/index.js", "application/octet-stream", bytes("x")};
  // Refused in turn: an entrypoint that does not match the file name, a missing file, missing
  // metadata, metadata that is not JSON, a slug starting with a digit, and a JSON body in place of
  // a form.
  EXPECT_EQ(deploy("fn", {metadata("fn/other.js"), file}).first, 400);
  EXPECT_EQ(deploy("fn", {metadata("fn/index.js")}).first, 400);
  EXPECT_EQ(deploy("fn", {file}).first, 400);
  EXPECT_EQ(deploy("fn", {{"metadata", std::nullopt, std::nullopt, bytes("{not json")}, file}).first, 400);
  EXPECT_EQ(deploy("1fn", {metadata("fn/index.js"), file}).first, 400);
  EXPECT_EQ(call("POST", project_path + "/functions/deploy?slug=fn", json({{"entrypoint_path", "fn/index.js"}})).first, 400);
  // None of the refused deploys is recorded.
  EXPECT_TRUE(double_api.deployments().empty());

  // A scripted failure answers first and records nothing.
  double_api.server().then("POST", project_path + "/functions/deploy", Reply::json(500, {{"message", "boom"}}));
  EXPECT_EQ(deploy("fn", {metadata("fn/index.js"), file}).first, 500);
  EXPECT_TRUE(double_api.deployments().empty());
  // The scripted reply is used once; the next identical deploy is handled normally and gets 201.
  EXPECT_EQ(deploy("fn", {metadata("fn/index.js"), file}).first, 201);
}

TEST_F(ManagementApiTest, DatabaseQueriesRunOnTheDatabaseUnlessAHandlerTakesTheRef) {
  PostgresDatabase database;
  // Queries for a known ref now run on this database.
  double_api.use_database(database);
  provision::CloudSqlRunner runner(api, kRef);
  // As with PostgresDatabase, only the rows of the last statement come back.
  auto rows = runner.run("create table t (x int); insert into t values (5); select x, true as b from t;");
  ASSERT_TRUE(rows) << rows.error().code();
  EXPECT_EQ(*rows, json::parse(R"([{"x": 5, "b": true}])"));
  // A successful query answers 201, not 200.
  EXPECT_EQ(call("POST", project_path + "/database/query", json({{"query", "select 1 as one"}})),
            (std::pair<long, json>{201, json::parse(R"([{"one": 1}])")}));

  // An SQL error becomes 400 with a single message of "Failed to run sql query: ", the "ERROR:  "
  // line with SQLSTATE and text, and a trailing newline.
  EXPECT_EQ(call("POST", project_path + "/database/query", json({{"query", "select 1 / 0"}})),
            (std::pair<long, json>{400, {{"message", "Failed to run sql query: ERROR:  22012: division by zero\n"}}}));
  // An error raised with SQLSTATE 22023 and this message comes back from the runner as SETUP_DONE.
  auto finished = runner.run("do $$ begin raise exception using errcode = '22023', message = 'setup is finished'; end $$;");
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().code(), "SETUP_DONE");

  // An unknown ref gets 404 even with a database attached.
  EXPECT_EQ(call("POST", "/v1/projects/unknownref/database/query", json({{"query", "select 1"}})).first, 404);
  // A handler registered for the ref takes precedence over the database for that ref's queries.
  double_api.on_sql(kRef, [](const std::string&) { return Reply::json(201, json::array({{{"scripted", true}}})); });
  EXPECT_EQ((*runner.run("select 1;"))[0]["scripted"], true);
}

TEST_F(ManagementApiTest, AuthConfigurationMergesPatchesShowsThemLateOrIgnoresThem) {
  const std::string path = project_path + "/config/auth";
  auto [status, config] = call("GET", path);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(config, ManagementApiDouble::default_auth_config());
  EXPECT_EQ(config["disable_signup"], false);
  EXPECT_EQ(config["jwt_exp"], 3600);

  // PATCH merges the given keys into the stored config and answers with the merged result.
  auto patched = call("PATCH", path, json({{"disable_signup", true}, {"jwt_exp", 600}}));
  EXPECT_EQ(patched.first, 200);
  EXPECT_EQ(patched.second["jwt_exp"], 600);
  EXPECT_EQ(patched.second["site_url"], config["site_url"]);  // other keys stay
  EXPECT_EQ(call("GET", path).second, patched.second);
  EXPECT_EQ(double_api.auth_config(kRef), patched.second);

  // With a lag of 2, the next two GETs still show the previous config and the third shows the
  // patch.
  double_api.set_auth_config_lag(2);
  call("PATCH", path, json({{"jwt_exp", 900}}));
  EXPECT_EQ(call("GET", path).second["jwt_exp"], 600);
  EXPECT_EQ(call("GET", path).second["jwt_exp"], 600);
  EXPECT_EQ(call("GET", path).second["jwt_exp"], 900);

  // While patches are ignored, they still answer 200 but change nothing. A non-object patch is
  // refused with 400 either way.
  double_api.ignore_auth_patches(true);
  EXPECT_EQ(call("PATCH", path, json({{"jwt_exp", 60}})).first, 200);
  EXPECT_EQ(double_api.auth_config(kRef)["jwt_exp"], 900);
  EXPECT_EQ(call("PATCH", path, json::array()).first, 400);

  // set_auth_config writes the stored config directly, and a float value stays a float.
  double_api.set_auth_config(kRef, {{"jwt_exp", 600.0}});
  EXPECT_TRUE(call("GET", path).second["jwt_exp"].is_number_float());
  EXPECT_EQ(double_api.auth_patches(kRef).size(), 4u);
  // Patches are kept per ref, so a ref that was never patched has none.
  EXPECT_EQ(double_api.auth_patches("otherref").size(), 0u);
  EXPECT_EQ(call("GET", "/v1/projects/unknownref/config/auth").first, 404);
}

}  // namespace
}  // namespace corvane::doubles
