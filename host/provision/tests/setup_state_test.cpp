/*
 * Tests the set-up record from two sides. The first is its stored JSON: the fixed key order, step
 * names, set-up secret rules and the parse round trip. The second is the provision commands run
 * through the fixture's `call`, with the saved file read back through `saved()` and `read_bytes`.
 * The record tests check what each command does with no record, with an unreadable record and with
 * a full one. Together they fix the command order these tests rely on: `provision_start` creates
 * the record, `provision_mark_step` and `provision_setup_secret` then change it, and
 * `provision_clear` deletes the file.
 */
#include "provision/setup_state.h"

#include "common/encoding.h"
#include "provision_fixture.h"

namespace corvane::provision::test {
namespace {

using bridge::Answer;
using bridge::Json;
using storage::test::read_bytes;

// Builds a record with every optional field set, so the serializer, the parser and the public view
// are each tested on a full record.
SetupState full_record() {
  SetupState s;
  s.wizard_step = 4;
  s.provider = Provider::SelfHosted;
  s.supabase_access = oauth_access("access-secret-token", "refresh-secret-token", 1'750'003'600);
  s.organization_slug = "acme-pharma";
  s.project_name = "Acme server";
  s.create_requested_at = 1'750'000'100;
  s.project_ref = "abcdefghijklmnopqrst";
  s.region = "ap-south-1";
  s.db_password = SecureString("db-password-secret");
  s.server_url = "https://supabase.acme.example";
  s.service_key = SecureString("service-key-secret-value");
  s.backend_url = "https://supabase.acme.example";
  s.publishable_key = "sb_publishable_abc";
  s.setup_secret = SecureString("setup-secret-value");
  s.completed_steps = {ProvisionStep::SupabaseAccess, ProvisionStep::Organization, ProvisionStep::Connect};
  s.admin_username = "admin.one";
  return s;
}

TEST(SetupStateRecord, IsWrittenInItsKeyOrderAndReadBack) {
  const SetupState s = full_record();
  // The stored form keeps its secrets (tokens, database password, service key, set-up secret) in
  // full, and puts each key in the fixed order checked here.
  EXPECT_EQ(serialize_setup_state(s).str(),
            R"({"v":1,"wizardStep":4,"provider":"self_hosted","supabaseAccess":{"kind":"oauth",)"
            R"("accessToken":"access-secret-token","refreshToken":"refresh-secret-token","expiresAt":1750003600},)"
            R"("organizationSlug":"acme-pharma","projectName":"Acme server","createRequestedAt":1750000100,)"
            R"("projectRef":"abcdefghijklmnopqrst","region":"ap-south-1","dbPassword":"db-password-secret",)"
            R"("serverUrl":"https://supabase.acme.example","serviceKey":"service-key-secret-value",)"
            R"("backendUrl":"https://supabase.acme.example","publishableKey":"sb_publishable_abc",)"
            R"("setupSecret":"setup-secret-value","completedSteps":["supabase_access","organization","connect"],)"
            R"("adminUsername":"admin.one"})");
  const auto back = parse_setup_state(serialize_setup_state(s).view());
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == s);

  // A default record starts at wizard step 2. Each unset optional field is written as an explicit
  // null rather than left out, and the step list is an empty array.
  EXPECT_EQ(serialize_setup_state(SetupState{}).str(),
            R"({"v":1,"wizardStep":2,"provider":null,"supabaseAccess":null,"organizationSlug":null,)"
            R"("projectName":null,"createRequestedAt":null,"projectRef":null,"region":null,"dbPassword":null,)"
            R"("serverUrl":null,"serviceKey":null,"backendUrl":null,"publishableKey":null,"setupSecret":null,)"
            R"("completedSteps":[],"adminUsername":null})");
}

TEST(SetupStateRecord, StepNamesRoundTripAndUnknownOnesAreRefused) {
  // Every step index from 0 up to kStepCount must map to a name and back to the same step.
  for (int i = 0; i < kStepCount; ++i) {
    const auto step = static_cast<ProvisionStep>(i);
    EXPECT_EQ(step_from_name(step_name(step)), step);
  }
  EXPECT_EQ(step_name(ProvisionStep::DeployFunctions), "deploy_functions");
  // Names are matched case-sensitively, so a capitalised form of a known name is refused.
  EXPECT_FALSE(step_from_name("Supabase_access"));
}

TEST(SetupStateRecord, SetupSecretValidity) {
  // Thirty-two bytes encode to 43 base64url characters with no padding, since 32 × 8 / 6 ≈ 42.7
  // rounds up to 43.
  SecureBytes bytes(32, 7);
  EXPECT_TRUE(is_valid_setup_secret(base64url_encode(bytes)));
  bytes.pop_back();
  // Thirty-one bytes encode to 42 characters and are refused, so both the decoded length and the
  // padding are checked.
  EXPECT_FALSE(is_valid_setup_secret(base64url_encode(bytes))) << "31 bytes";
  EXPECT_FALSE(is_valid_setup_secret(base64url_encode(bytes) + "=")) << "padding";
  const auto fresh = new_setup_secret();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->str().size(), 43u);
  EXPECT_TRUE(is_valid_setup_secret(fresh->view()));
}

TEST_F(ProvisionFixture, WithoutARecordOnlyLoadAndClearSucceed) {
  // With no record, load answers null, while marking a step and drawing a secret fail with
  // NOT_ALLOWED.
  EXPECT_EQ(call("provision_state_load").body, "null");
  EXPECT_EQ(code_of(call("provision_mark_step", {{"wizardStep", 3}})), "NOT_ALLOWED");
  EXPECT_EQ(code_of(call("provision_setup_secret")), "NOT_ALLOWED");
  EXPECT_EQ(code_of(call("provision_list_projects")), "SUPABASE_ACCESS_NEEDED");
  // Clearing succeeds even though there is nothing to clear, and no state file is left afterwards.
  EXPECT_EQ(call("provision_clear").body, "null");
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

TEST_F(ProvisionFixture, UnreadableRecordsCountAsNoneAndAreReplacedByTheNextSave) {
  const std::string valid = serialize_setup_state(SetupState{}).str();
  // Each text must be treated as no record: an unknown version, a wizard step of 0 or 6, an
  // unknown step name, a step given as a string, an unknown access kind, and a record cut in half.
  const std::string cases[] = {
      std::string(R"({"v":2,"wizardStep":2,"completedSteps":[]})"),
      std::string(R"({"v":1,"wizardStep":0,"completedSteps":[]})"),
      std::string(R"({"v":1,"wizardStep":6,"completedSteps":[]})"),
      std::string(R"({"v":1,"wizardStep":3,"completedSteps":["supabase_access","launch"]})"),
      std::string(R"({"v":1,"wizardStep":"3","completedSteps":[]})"),
      std::string(R"({"v":1,"wizardStep":3,"supabaseAccess":{"kind":"password","accessToken":"t"}})"),
      valid.substr(0, valid.size() / 2),
  };
  for (const auto& text : cases) {
    write_plaintext(text);
    const auto before = read_bytes(state_file());
    EXPECT_EQ(call("provision_state_load").body, "null") << text;
    EXPECT_EQ(code_of(call("provision_mark_step", {{"wizardStep", 3}})), "NOT_ALLOWED") << text;
    // A failed read must not rewrite or delete the file; it stays byte for byte as it was until
    // the next save replaces it.
    EXPECT_EQ(read_bytes(state_file()), before) << "an unreadable file is left as it is";
    // Start treats the unreadable file as absent and writes a fresh record, which then loads at
    // wizard step 2.
    ASSERT_EQ(code_of(call("provision_start")), "<ok>");
    EXPECT_EQ(Json::parse(call("provision_state_load").body)["wizardStep"], 2) << text;
    ASSERT_EQ(call("provision_clear").body, "null");
  }
  // A file sealed under another label is foreign, not an error.
  SecureBytes foreign = to_secure_bytes(valid);
  // The bytes are a valid record, but they are sealed as a Session kind, so the provision loader
  // reads them as no record.
  ASSERT_TRUE(storage->seal_and_write(state_file(), foreign, storage::SealedKind::Session));
  EXPECT_EQ(call("provision_state_load").body, "null");
}

TEST_F(ProvisionFixture, StartCreatesTheRecordOnceAndTakesOverASignInHeldInMemory) {
  // A sign-in held only in memory is taken into the new record by start. The memory slot is then
  // emptied, and supabase_access is counted as done.
  state->put_slot_access(SupabaseAccess{AccessKind::PersonalToken, SecureString("sbp_pasted"), {}, {}});
  const Answer started = call("provision_start");
  ASSERT_EQ(started.kind, Answer::Kind::Json);
  const Json view = Json::parse(started.body);
  EXPECT_EQ(view["v"], 1);
  EXPECT_EQ(view["wizardStep"], 2);
  EXPECT_EQ(view["completedSteps"], Json::array({"supabase_access"}));
  EXPECT_FALSE(state->slot_holds_access());
  ASSERT_TRUE(saved().supabase_access);
  EXPECT_EQ(saved().supabase_access->access_token.str(), "sbp_pasted");

  ASSERT_EQ(call("provision_mark_step", {{"wizardStep", 4}}).body, "null");
  // A second start keeps the existing record: it neither resets the record nor moves it back from
  // step 4 to 2.
  EXPECT_EQ(Json::parse(call("provision_start").body)["wizardStep"], 4) << "an existing record is kept";
}

TEST_F(ProvisionFixture, MarkStepNeverMovesBackAndChecksTheUserName) {
  ASSERT_EQ(code_of(call("provision_start")), "<ok>");
  ASSERT_EQ(call("provision_mark_step", {{"wizardStep", 4}}).body, "null");
  const auto before = read_bytes(state_file());
  // A lower step succeeds but is ignored, and the file bytes stay the same because nothing is
  // written.
  EXPECT_EQ(call("provision_mark_step", {{"wizardStep", 3}}).body, "null");
  EXPECT_EQ(saved().wizard_step, 4);
  EXPECT_EQ(read_bytes(state_file()), before) << "nothing changed, nothing written";

  struct Case {
    Json args;
    std::string code;
  };
  // User names with capitals, a leading underscore, only two characters or 33 characters are
  // refused. Dots, hyphens, underscores and digits are allowed, and exactly 32 characters is
  // accepted.
  const Case cases[] = {
      {{{"wizardStep", 0}}, "NOT_ALLOWED"},
      {{{"wizardStep", 6}}, "NOT_ALLOWED"},
      {{{"wizardStep", 4}, {"adminUsername", "Admin"}}, "NOT_ALLOWED"},
      {{{"wizardStep", 4}, {"adminUsername", "ab"}}, "NOT_ALLOWED"},
      {{{"wizardStep", 4}, {"adminUsername", "_admin"}}, "NOT_ALLOWED"},
      {{{"wizardStep", 4}, {"adminUsername", std::string(33, 'a')}}, "NOT_ALLOWED"},
      {{{"wizardStep", 4}, {"adminUsername", "a.b-c_9"}}, "<ok>"},
      {{{"wizardStep", 5}, {"adminUsername", std::string(32, 'z')}}, "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(call("provision_mark_step", c.args)), c.code) << c.args.dump();
  // Refused calls change nothing, so the record holds the last accepted step and name.
  EXPECT_EQ(saved().wizard_step, 5);
  EXPECT_EQ(saved().admin_username, std::string(32, 'z'));
  // Without wizardStep the shell rejects the call itself, so the answer is Rejected rather than a
  // failed command with a code.
  EXPECT_EQ(call("provision_mark_step", Json::object()).kind, Answer::Kind::Rejected) << "wizardStep is required";
}

TEST_F(ProvisionFixture, SetupSecretIsDrawnOnceAndAnInvalidOneIsReplaced) {
  ASSERT_EQ(code_of(call("provision_start")), "<ok>");
  const Answer first = call("provision_setup_secret");
  ASSERT_EQ(first.kind, Answer::Kind::Json);
  const std::string secret = Json::parse(first.body).get<std::string>();
  EXPECT_EQ(secret.size(), 43u);
  // Later calls answer the stored secret instead of drawing a new one.
  EXPECT_EQ(Json::parse(call("provision_setup_secret").body).get<std::string>(), secret);
  EXPECT_EQ(saved().setup_secret->str(), secret);

  SetupState s = saved();
  // A stored secret that decodes to only 31 bytes fails validation, so the next call draws and
  // saves a valid replacement.
  s.setup_secret = SecureString(base64url_encode(SecureBytes(31, 1)));
  save(s);
  const std::string replaced = Json::parse(call("provision_setup_secret").body).get<std::string>();
  EXPECT_NE(replaced, secret);
  EXPECT_TRUE(is_valid_setup_secret(replaced));
  EXPECT_EQ(saved().setup_secret->str(), replaced);
}

TEST_F(ProvisionFixture, PublicViewShowsNoSecret) {
  save(full_record());
  const Answer answer = call("provision_state_load");
  ASSERT_EQ(answer.kind, Answer::Kind::Json);
  // The public view must not contain any secret value anywhere in its text.
  for (const char* secret : {"access-secret-token", "refresh-secret-token", "service-key-secret-value",
                             "db-password-secret", "setup-secret-value"}) {
    EXPECT_EQ(answer.body.find(secret), std::string::npos) << secret;
  }
  const Json view = Json::parse(answer.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : view.items()) keys.push_back(key);
  // The view keeps the record's key order but has no supabaseAccess, dbPassword, serviceKey or
  // setupSecret key.
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "wizardStep", "provider", "organizationSlug", "projectName",
                                            "createRequestedAt", "projectRef", "region", "serverUrl", "backendUrl",
                                            "publishableKey", "completedSteps", "adminUsername"}));
  EXPECT_EQ(view["completedSteps"], Json::array({"supabase_access", "organization", "connect"}));
}

TEST_F(ProvisionFixture, ForgettingAccessClearsItEverywhereAndRevokesIt) {
  SetupState s = full_record();
  s.supabase_access = oauth_access("saved-access", "saved-refresh", kStartTime + 3600);
  save(s);
  state->put_slot_access(oauth_access("memory-access", "memory-refresh", kStartTime + 3600));

  // Forgetting access clears both the saved access and the service key, and drops the
  // supabase_access and connect steps.
  EXPECT_EQ(call("provision_forget_supabase_access").body, "null");
  const SetupState after = saved();
  EXPECT_FALSE(after.supabase_access);
  EXPECT_FALSE(after.service_key);
  EXPECT_EQ(after.completed_steps, std::vector<ProvisionStep>{ProvisionStep::Organization});
  EXPECT_EQ(after.project_ref, s.project_ref) << "nothing else changes";
  EXPECT_FALSE(state->slot_holds_access());
  std::vector<std::string> revoked;
  for (const auto& r : broker.revocations()) revoked.push_back(r.json().value("refreshToken", ""));
  // Both refresh tokens are revoked, the saved one first and then the one held in memory.
  EXPECT_EQ(revoked, (std::vector<std::string>{"saved-refresh", "memory-refresh"}));

  // Without a record only the slot is emptied; a personal token is not revoked.
  ASSERT_EQ(call("provision_clear").body, "null");
  // With no record, only the memory slot is emptied; a personal token is never sent for
  // revocation, so the count stays at 2.
  state->put_slot_access(SupabaseAccess{AccessKind::PersonalToken, SecureString("sbp_x"), {}, {}});
  EXPECT_EQ(call("provision_forget_supabase_access").body, "null");
  EXPECT_FALSE(state->slot_holds_access());
  EXPECT_EQ(broker.revocations().size(), 2u);
}

}  // namespace
}  // namespace corvane::provision::test
