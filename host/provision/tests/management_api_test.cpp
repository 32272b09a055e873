/*
 * Tests the Supabase management-side code. It covers list parsing that drops or repairs project
 * and organisation entries field by field, and the search for a database error code in error text.
 * It also checks how the cloud and self-hosted SQL runners and the list calls turn HTTP replies
 * into error codes. Replies are queued on the test servers with then(), and the case loops show
 * that each call consumes the next queued reply in order. The last test drives the
 * provision_list_projects command end to end with a saved personal token.
 */
#include "provision/api/management_api.h"

#include "provision/api/sql_runner.h"
#include "provision_fixture.h"

namespace corvane::provision::test {
namespace {

using bridge::Json;
using doubles::HttpsServer;
using doubles::Reply;

// Of ten entries five survive: an uppercase ref, a REMOVED status, a numeric or empty ref and a
// non-object are dropped. Names are trimmed (" Acme " becomes "Acme") and fall back to the ref
// when missing or holding a control character. A lowercase status and a 41-character status both
// become UNKNOWN without dropping the entry.
TEST(ManagementLists, ProjectEntriesAreCheckedFieldByField) {
  const Json entries = Json::parse(R"([
    {"ref": "abcdefghijklmnopqrst", "name": " Acme ", "status": "ACTIVE_HEALTHY", "organization_slug": "acme"},
    {"ref": "lowerstatus1", "name": "Lower", "status": "active_healthy", "organization_id": "org-1"},
    {"ref": "UPPERref", "name": "Upper", "status": "ACTIVE_HEALTHY"},
    {"ref": "gone", "name": "Gone", "status": "REMOVED"},
    {"ref": "noname", "status": "COMING_UP"},
    {"ref": "ctrlname", "name": "bad\u0085name", "status": "PAUSED"},
    {"ref": "longstatus", "name": "L", "status": "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJK"},
    {"ref": 42, "name": "numeric ref"},
    {"ref": "", "name": "empty ref"},
    "not an object"
  ])");
  const auto projects = parse_projects(entries);
  std::vector<std::string> seen;
  for (const auto& p : projects) seen.push_back(p.ref + "|" + p.name + "|" + p.status);
  EXPECT_EQ(seen, (std::vector<std::string>{"abcdefghijklmnopqrst|Acme|ACTIVE_HEALTHY", "lowerstatus1|Lower|UNKNOWN",
                                            "noname|noname|COMING_UP", "ctrlname|ctrlname|PAUSED",
                                            "longstatus|L|UNKNOWN"}));
  // The organisation comes from organization_slug or, failing that, organization_id.
  EXPECT_EQ(projects[0].organization, "acme");
  EXPECT_EQ(projects[1].organization, "org-1");
}

// Slug falls back to id when absent or blank, and name falls back to that slug when absent or
// blank. An entry with neither slug nor id, or with a 129-character slug, is dropped.
TEST(ManagementLists, OrganisationsFallBackToIdAndSlug) {
  const Json entries = Json::parse(R"([
    {"slug": "acme", "name": "Acme Pharma"},
    {"id": "org-2"},
    {"slug": "  ", "id": "org-3", "name": "\t"},
    {"name": "nameless"},
    {"slug": ")" + std::string(129, 's') + R"("}
  ])");
  std::vector<std::string> seen;
  for (const auto& o : parse_organizations(entries)) seen.push_back(o.slug + "|" + o.name);
  EXPECT_EQ(seen, (std::vector<std::string>{"acme|Acme Pharma", "org-2|org-2", "org-3|org-3"}));
}

// A code counts only as five digits or uppercase letters directly followed by a colon after an
// "ERROR:" marker, spaces allowed between. A marker without such a code is passed over and a later
// one is used, so the syntax-error case yields 42501.
TEST(DatabaseErrors, CodeIsFoundAfterErrorMarker) {
  struct Case {
    std::string text;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"ERROR:  22023: setup is finished", "22023"},
      {"ERROR: P0001: boom", "P0001"},
      {"ERROR:22023:x", "22023"},
      {"ERROR: syntax error ERROR:  42501: permission denied", "42501"},
      {"ERROR: 2202: short", std::nullopt},
      {"ERROR: 22023 no colon", std::nullopt},
      {"ERROR: 2202a: lower", std::nullopt},
      {"no marker 22023:", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_database_error_code(c.text), c.code) << c.text;
}

// The token source always succeeds with "tok", so calls through this fixture reach the server.
struct ManagementFixture : ProvisionFixture {
  HttpClient client = *state->new_client({broker.base()});
  ManagementApi management{client, api.base(), [] { return Result<SecureString>(SecureString("tok")); }};
};

// Only a 201 whose body is an array succeeds. SETUP_DONE needs both code 22023 and the "setup is
// finished" wording, in JSON or plain text. 22023 with other wording, or 42501 with that wording,
// stays SUPABASE_REFUSED.
TEST_F(ManagementFixture, CloudSqlRunnerMapsDatabaseErrors) {
  const std::string ref = "abcdefghijklmnopqrst";
  struct Case {
    Reply reply;
    std::string code;
  };
  const Case cases[] = {
      {Reply::json(201, Json::array({{{"ok", true}}})), "<ok>"},
      {Reply::json(200, {{"ok", true}}), "SUPABASE_REFUSED"},
      {Reply::json(401, {{"message", "expired"}}), "SUPABASE_ACCESS_NEEDED"},
      {Reply::json(400, {{"message", "ERROR:  22023: the setup is finished for this server"}}), "SETUP_DONE"},
      {Reply::json(400, {{"message", "ERROR:  42501: setup is finished"}}), "SUPABASE_REFUSED"},
      {Reply::text(500, "ERROR:  22023: setup is finished"), "SETUP_DONE"},
      {Reply::json(400, {{"message", "ERROR:  22023: invalid parameter"}}), "SUPABASE_REFUSED"},
  };
  // The expected codes all come from the queued replies, so these are served before this handler.
  api.on_sql(ref, [](const std::string&) { return Reply::json(500, nullptr); });
  const std::string path = std::string("/v1/projects/") + ref + "/database/query";
  for (const auto& c : cases) api.server().then("POST", path, c.reply);
  CloudSqlRunner runner(management, ref);
  for (const auto& c : cases) EXPECT_EQ(code_of(runner.run("select 1;")), c.code) << c.reply.body;
  // The first request carries the SQL as a "query" field and the source's token as bearer.
  const auto sent = api.server().requests_to("POST", path).at(0);
  EXPECT_EQ(sent.json(), (nlohmann::json{{"query", "select 1;"}}));
  EXPECT_EQ(sent.bearer(), "tok");
  EXPECT_EQ(code_of(CloudSqlRunner(management, "Bad-Ref").run("select 1;")), "INTERNAL");
}

// A 200 with an array succeeds, 503, 504 and 408 are unreachable, and 403 needs access. A 401 is
// SUPABASE_REFUSED only when WWW-Authenticate names the Basic scheme in any case, so "Basically"
// does not match. A JSON "code" decides first, so 42501 outweighs a 22023 message, while "XX" lets
// formattedError or message supply the code.
TEST_F(ManagementFixture, SelfHostedSqlRunnerMapsStatuses) {
  HttpsServer stack;
  HttpClient stack_client = *HttpClient::build({stack.origin()}, {doubles::TestCertificates::shared().ca_pem});
  struct Case {
    Reply reply;
    std::string code;
  };
  const Case cases[] = {
      {Reply::json(200, Json::array({{{"x", 1}}})), "<ok>"},
      {Reply::json(200, {{"x", 1}}), "SUPABASE_REFUSED"},
      {Reply::text(503, "down"), "SUPABASE_UNREACHABLE"},
      {Reply::text(504, "slow"), "SUPABASE_UNREACHABLE"},
      {Reply::text(408, "slow"), "SUPABASE_UNREACHABLE"},
      {Reply::text(403, "no"), "SUPABASE_ACCESS_NEEDED"},
      {Reply::text(401, "no").with_header("WWW-Authenticate", "Basic realm=\"kong\""), "SUPABASE_REFUSED"},
      {Reply::text(401, "no").with_header("WWW-Authenticate", "basic"), "SUPABASE_REFUSED"},
      {Reply::text(401, "no").with_header("WWW-Authenticate", "Basically"), "SUPABASE_ACCESS_NEEDED"},
      {Reply::text(401, "no"), "SUPABASE_ACCESS_NEEDED"},
      {Reply::json(400, {{"code", "22023"}, {"message", "setup is finished"}}), "SETUP_DONE"},
      {Reply::json(400, {{"code", "XX"}, {"formattedError", "ERROR:  22023: x"}, {"message", "setup is finished"}}),
       "SETUP_DONE"},
      {Reply::json(400, {{"message", "ERROR:  22023: setup is finished"}}), "SETUP_DONE"},
      {Reply::json(400, {{"code", "42501"}, {"message", "ERROR:  22023: setup is finished"}}), "SUPABASE_REFUSED"},
  };
  for (const auto& c : cases) stack.then("POST", "/pg/query", c.reply);
  // The service key goes out twice, as the apikey header and as the bearer token.
  SelfHostedSqlRunner runner(stack_client, stack.origin(), SecureString("service-key-0123456789"));
  for (const auto& c : cases) EXPECT_EQ(code_of(runner.run("select 1;")), c.code) << c.reply.body;
  const auto sent = stack.requests().at(0);
  EXPECT_EQ(sent.header("apikey"), "service-key-0123456789");
  EXPECT_EQ(sent.bearer(), "service-key-0123456789");
  EXPECT_EQ(sent.json(), (nlohmann::json{{"query", "select 1;"}}));
}

// One queued reply per projects() call: 401 maps to SUPABASE_ACCESS_NEEDED, while 500 and a 200
// whose body is an object rather than an array both map to SUPABASE_REFUSED.
TEST_F(ManagementFixture, StatusRulesAndListShapes) {
  api.server().then("GET", "/v1/projects", Reply::json(401, {{"message", "no"}}));
  api.server().then("GET", "/v1/projects", Reply::json(500, {{"message", "no"}}));
  api.server().then("GET", "/v1/projects", Reply::json(200, {{"projects", Json::array()}}));
  EXPECT_EQ(code_of(management.projects()), "SUPABASE_ACCESS_NEEDED");
  EXPECT_EQ(code_of(management.projects()), "SUPABASE_REFUSED");
  EXPECT_EQ(code_of(management.projects()), "SUPABASE_REFUSED");

  // The organisation check of a sign-in accepts only 200 with an array.
  api.server().then("GET", "/v1/organizations", Reply::json(201, Json::array()));
  EXPECT_EQ(code_of(list_organizations(client, api.base(), SecureString("t"))), "SUPABASE_REFUSED");
  // A failing token source returns its own error, and the unchanged request count proves nothing
  // was sent.
  ManagementApi no_token(client, api.base(), [] { return Result<SecureString>(bridge::fail(bridge::ErrorCode::SupabaseAccessNeeded)); });
  const auto before = api.server().requests().size();
  EXPECT_EQ(code_of(no_token.projects()), "SUPABASE_ACCESS_NEEDED");
  EXPECT_EQ(api.server().requests().size(), before) << "nothing is sent without a token";
}

// The command answers in the server's order with only ref, name and status. It drops the REMOVED
// project, names "mmm" after its ref and turns "paused" into UNKNOWN.
TEST_F(ProvisionFixture, ListProjectsUsesTheSavedAccessAndKeepsTheOrder) {
  SetupState s;
  s.supabase_access = SupabaseAccess{AccessKind::PersonalToken, SecureString("sbp_saved"), {}, {}};
  save(s);
  api.accept_token("sbp_saved");
  api.set_projects(Json::parse(R"([{"ref":"zzz","name":"Z","status":"ACTIVE_HEALTHY"},
                                   {"ref":"aaa","name":"A","status":"REMOVED"},
                                   {"ref":"mmm","status":"paused"}])"));
  const auto answer = call("provision_list_projects");
  ASSERT_EQ(answer.kind, bridge::Answer::Kind::Json) << answer.body;
  EXPECT_EQ(Json::parse(answer.body), Json::parse(R"([{"ref":"zzz","name":"Z","status":"ACTIVE_HEALTHY"},
                                                      {"ref":"mmm","name":"mmm","status":"UNKNOWN"}])"));

  SetupState without = saved();
  without.supabase_access.reset();
  save(without);
  EXPECT_EQ(code_of(call("provision_list_projects")), "SUPABASE_ACCESS_NEEDED");
}

}  // namespace
}  // namespace corvane::provision::test
