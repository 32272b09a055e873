/*
 * Tests target parsing, applying a target and plan step lists. `parse_target` checks each kind's
 * fields and trims surrounding spaces. `self_hosted_origin` and `valid_service_key` bound the
 * self-hosted values. `apply_target` writes a parsed target into a `SetupState` and drops the
 * completed steps and derived values that depended on the project or server that changed.
 * `plan_steps` gives each plan's ordered steps.
 */
#include "provision/steps/target.h"

#include <gtest/gtest.h>

namespace corvane::provision::test {
namespace {

using bridge::Json;

// Turns a parse result into "<ok>" or its error code, so each table row can state its outcome as
// one string.
std::string outcome(const Json& target) {
  auto parsed = parse_target(target);
  return parsed ? "<ok>" : parsed.error().code();
}

TEST(Target, ValuesOfEachKindAreChecked) {
  struct Case {
    const char* json;
    const char* code;
  };
  const std::string key(20, 'k');
  // Surrounding spaces are trimmed before checking, so blank names and keys are refused. Control
  // characters are refused, and client slugs must be lowercase, at least two characters, and not
  // start with a hyphen. Self-hosted URLs must be https with no path, credentials, query or
  // fragment, and service keys need 20 characters with no inner space.
  const Case cases[] = {
      {R"({"kind":"supabase_cloud","organizationSlug":" acme ","projectName":" Corvane ","clientSlug":"acme-1"})", "<ok>"},
      {R"({"kind":"supabase_cloud","organizationSlug":"  ","projectName":"x","clientSlug":"acme"})", "INVALID_CODE"},
      {R"({"kind":"supabase_cloud","organizationSlug":"acme","projectName":"a\u0085b","clientSlug":"acme"})", "INVALID_CODE"},
      {R"({"kind":"supabase_cloud","organizationSlug":"ac\u007fme","projectName":"x","clientSlug":"acme"})", "INVALID_CODE"},
      {R"({"kind":"supabase_cloud","projectName":"x","clientSlug":"acme"})", "INVALID_CODE"},
      {R"({"kind":"supabase_cloud","organizationSlug":"acme","projectName":"x","clientSlug":"-acme"})", "INVALID_CODE"},
      {R"({"kind":"supabase_cloud","organizationSlug":"acme","projectName":"x","clientSlug":"Acme"})", "INVALID_CODE"},
      {R"({"kind":"supabase_cloud","organizationSlug":"acme","projectName":"x","clientSlug":"a"})", "INVALID_CODE"},
      {R"({"kind":"supabase_cloud","organizationSlug":"acme","projectName":"x"})", "INVALID_CODE"},
      {R"({"kind":"supabase_cloud_existing","projectRef":"abcdefghij0123456789","clientSlug":"9co"})", "<ok>"},
      {R"({"kind":"supabase_cloud_existing","projectRef":"Abc","clientSlug":"acme"})", "INVALID_CODE"},
      {R"({"kind":"supabase_cloud_existing","projectRef":"","clientSlug":"acme"})", "INVALID_CODE"},
      {R"({"kind":"self_hosted","serverUrl":"https://db.acme.example/","serviceKey":"  kkkkkkkkkkkkkkkkkkkk ","clientSlug":"acme"})", "<ok>"},
      {R"({"kind":"self_hosted","serverUrl":"https://db.acme.example/api","serviceKey":"kkkkkkkkkkkkkkkkkkkk","clientSlug":"acme"})", "INVALID_CODE"},
      {R"({"kind":"self_hosted","serverUrl":"http://db.acme.example","serviceKey":"kkkkkkkkkkkkkkkkkkkk","clientSlug":"acme"})", "INVALID_CODE"},
      {R"({"kind":"self_hosted","serverUrl":"https://u:p@db.acme.example","serviceKey":"kkkkkkkkkkkkkkkkkkkk","clientSlug":"acme"})", "INVALID_CODE"},
      {R"({"kind":"self_hosted","serverUrl":"https://db.acme.example/?a=1","serviceKey":"kkkkkkkkkkkkkkkkkkkk","clientSlug":"acme"})", "INVALID_CODE"},
      {R"({"kind":"self_hosted","serverUrl":"https://db.acme.example#x","serviceKey":"kkkkkkkkkkkkkkkkkkkk","clientSlug":"acme"})", "INVALID_CODE"},
      {R"({"kind":"self_hosted","serverUrl":"https://db.acme.example","serviceKey":"kkkkkkkkk kkkkkkkkkkk","clientSlug":"acme"})", "INVALID_CODE"},
      {R"({"kind":"self_hosted","serverUrl":"https://db.acme.example","serviceKey":"kkkkkkkkkkkkkkkkkkk","clientSlug":"acme"})", "INVALID_CODE"},
      {R"({"kind":"cloud","clientSlug":"acme"})", "INVALID_CODE"},
      {R"("supabase_cloud")", "INVALID_CODE"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(Json::parse(c.json)), c.code) << c.json;

  // The first row's names were padded with spaces and come back trimmed.
  auto cloud = parse_target(Json::parse(cases[0].json));
  ASSERT_TRUE(cloud);
  const auto& project = std::get<NewCloudProject>(cloud->kind);
  EXPECT_EQ(project.organization_slug, "acme");
  EXPECT_EQ(project.project_name, "Corvane");
}

TEST(Target, ServerUrlBecomesItsOriginWithinLimits) {
  // The host is lowercased, and both the default port 443 and the trailing slash are dropped. A
  // port other than 443 is kept.
  EXPECT_EQ(self_hosted_origin("https://DB.Acme.Example:443/"), "https://db.acme.example");
  EXPECT_EQ(self_hosted_origin("https://db.acme.example:8443"), "https://db.acme.example:8443");
  const std::string host = "https://" + std::string(2048 - 8 - 4, 'a') + ".com";
  EXPECT_EQ(host.size(), 2048u);
  EXPECT_FALSE(self_hosted_origin(host + "/"));
  // Service keys of up to 4096 characters are accepted, but 4097 characters or a control character
  // are refused.
  EXPECT_EQ(valid_service_key(std::string(4096, 'k')).has_value(), true);
  EXPECT_EQ(valid_service_key(std::string(4097, 'k')).has_value(), false);
  EXPECT_EQ(valid_service_key("kkkkkkkkkkkkkkkkkkk\x01").has_value(), false);
}

// Sets a backend URL and publishable key alongside the steps, so tests can see whether applying a
// target clears them.
SetupState with_steps(std::vector<ProvisionStep> steps) {
  SetupState setup;
  for (auto s : steps) setup.add_step(s);
  setup.backend_url = "https://old.example";
  setup.publishable_key = "sb_publishable_old";
  return setup;
}

TEST(Target, ChangingTheServerForgetsWhatDependedOnIt) {
  using S = ProvisionStep;
  const std::vector all{S::SupabaseAccess, S::Organization, S::CreateProject, S::WaitProject, S::ApiKeys,
                        S::Migrations,     S::AuthConfig,   S::ServerConfig,  S::DeployFunctions,
                        S::HealthCheck,    S::Connect,      S::CheckFunctions, S::CheckAuth};

  auto existing = [](const char* ref) {
    return *parse_target(Json{{"kind", "supabase_cloud_existing"}, {"projectRef", ref}, {"clientSlug", "acme"}});
  };
  SetupState setup = with_steps(all);
  setup.project_ref = "firstref";
  // Applying the same project ref changes nothing: every step and the backend URL stay.
  apply_target(setup, existing("firstref"));
  EXPECT_EQ(setup.completed_steps, all);
  EXPECT_EQ(setup.backend_url, "https://old.example");

  apply_target(setup, existing("otherref"));
  EXPECT_EQ(setup.project_ref, "otherref");
  // A different ref keeps only the sign-in, organization and self-hosted steps, drops the stored
  // backend URL and key, and sets the provider to cloud.
  EXPECT_EQ(setup.completed_steps,
            (std::vector{S::SupabaseAccess, S::Organization, S::Connect, S::CheckFunctions, S::CheckAuth}));
  EXPECT_FALSE(setup.backend_url);
  EXPECT_FALSE(setup.publishable_key);
  EXPECT_EQ(setup.provider, Provider::SupabaseCloud);

  auto self_hosted = [](const char* url) {
    return *parse_target(Json{{"kind", "self_hosted"}, {"serverUrl", url}, {"serviceKey", std::string(24, 's')},
                              {"clientSlug", "acme"}});
  };
  setup = with_steps(all);
  setup.provider = Provider::SupabaseCloud;
  setup.server_url = "https://db.acme.example";
  apply_target(setup, self_hosted("https://db.acme.example"));  // same URL, but the provider changes
  // Switching the provider drops migrations, server config, health check and the three self-hosted
  // steps, even though the URL is unchanged. It also stores the new service key.
  EXPECT_EQ(setup.completed_steps,
            (std::vector{S::SupabaseAccess, S::Organization, S::CreateProject, S::WaitProject, S::ApiKeys,
                         S::AuthConfig, S::DeployFunctions}));
  EXPECT_EQ(setup.provider, Provider::SelfHosted);
  EXPECT_EQ(setup.service_key->str(), std::string(24, 's'));

  setup = with_steps({S::Connect, S::Migrations});
  setup.provider = Provider::SelfHosted;
  setup.server_url = "https://db.acme.example";
  apply_target(setup, self_hosted("https://db.acme.example"));
  // Origins are compared, so the same server written with a trailing slash keeps its steps.
  apply_target(setup, self_hosted("https://db.acme.example/"));
  EXPECT_EQ(setup.completed_steps, (std::vector{S::Connect, S::Migrations}));
  // A different server drops every completed step and stores the new origin.
  apply_target(setup, self_hosted("https://db2.acme.example"));
  EXPECT_TRUE(setup.completed_steps.empty());
  EXPECT_EQ(setup.server_url, "https://db2.acme.example");
}

TEST(Target, PlansListTheirSteps) {
  // Joins each plan's step names with a trailing space, so both the order and the set of steps are
  // compared in one string.
  auto names = [](Plan plan) {
    std::string out;
    for (auto s : plan_steps(plan)) out += std::string(step_name(s)) + " ";
    return out;
  };
  EXPECT_EQ(names(Plan::NewCloud),
            "supabase_access organization create_project wait_project api_keys migrations auth_config server_config "
            "deploy_functions health_check ");
  EXPECT_EQ(names(Plan::ExistingCloud), "api_keys migrations auth_config server_config deploy_functions health_check ");
  EXPECT_EQ(names(Plan::SelfHosted), "connect migrations server_config check_functions check_auth health_check ");
  EXPECT_EQ(names(Plan::CloudUpdate), "migrations deploy_functions server_config ");
  EXPECT_EQ(names(Plan::SelfHostedUpdate), "connect migrations server_config ");
}

}  // namespace
}  // namespace corvane::provision::test
