/*
 * Implements the configuration and checking steps of a provisioning plan. Each one is a Step:
 * verify says whether the server already holds the wanted state, and execute makes it so or fails
 * with an error code. The cloud auth settings are PATCHed through the Management API and read back
 * until they match. The server configuration and version are written as SQL through StepSql. The
 * health, functions and auth checks query the running server and store the backend URL and
 * publishable key in the setup state, which later steps and provision_run read. SQL that carries a
 * secret is built into a SecureString, and its plain copies are wiped.
 */
#include "provision/steps/config_steps.h"

#include <array>

#include "common/encoding.h"
#include "provision/secret_json.h"
#include "provision/steps/target.h"

namespace corvane::provision {
namespace {

using bridge::ErrorCode;
using bridge::fail;
using bridge::Json;

// Both fresh_internal_secret and check_server_configuration use this size, so a stored internal
// secret that decodes to any other length is rejected before it is sent.
constexpr std::size_t kInternalSecretBytes = 32;

// Built only once, through the static in desired_auth_settings. auth_settings_match compares these
// keys one by one against the project's auth config, so every name must be a key that the GET
// answer carries.
Json make_desired_auth_settings() {
  Json settings = Json::object();
  settings["disable_signup"] = true;
  settings["external_anonymous_users_enabled"] = false;
  settings["external_email_enabled"] = true;
  settings["jwt_exp"] = 600;
  settings["password_min_length"] = 10;
  settings["password_required_characters"] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ:0123456789";
  settings["refresh_token_rotation_enabled"] = true;
  settings["security_refresh_token_reuse_interval"] = 10;
  settings["hook_custom_access_token_enabled"] = true;
  settings["hook_custom_access_token_uri"] = "pg-functions://postgres/public/custom_access_token_hook";
  settings["mfa_totp_enroll_enabled"] = true;
  settings["mfa_totp_verify_enabled"] = true;
  settings["mfa_phone_enroll_enabled"] = false;
  settings["mfa_phone_verify_enabled"] = false;
  return settings;
}

// A wanted boolean needs a boolean and a wanted integer needs an integer, so 600.0 does not match
// 600. Any other wanted value is compared as a string.
bool same_kind_and_value(const Json& wanted, const Json& actual) {
  if (wanted.is_boolean()) return actual.is_boolean() && actual.get<bool>() == wanted.get<bool>();
  if (wanted.is_number_integer()) {
    if (!actual.is_number_integer()) return false;
    // A non-negative integer may be stored as unsigned. Wanted 600 against unsigned 600 matches
    // after the cast, while a negative wanted value never matches an unsigned one.
    if (actual.is_number_unsigned()) {
      return wanted.get<std::int64_t>() >= 0 &&
             actual.get<std::uint64_t>() == static_cast<std::uint64_t>(wanted.get<std::int64_t>());
    }
    return actual.get<std::int64_t>() == wanted.get<std::int64_t>();
  }
  return actual.is_string() && actual.get_ref<const std::string&>() == wanted.get_ref<const std::string&>();
}

// Only a cloud setup with a well-formed project ref yields a path; any other setup is reported as
// INTERNAL.
Result<std::string> auth_config_path(StepContext& context) {
  const SetupState& setup = context.setup();
  if (setup.provider != Provider::SupabaseCloud || !setup.project_ref || !is_project_ref(*setup.project_ref)) {
    return fail(ErrorCode::Internal);
  }
  return "/v1/projects/" + *setup.project_ref + "/config/auth";
}

// GET the project's auth configuration: whether it carries the desired settings.
Result<bool> auth_config_matches(ManagementApi& api, const std::string& path) {
  // A transport error, a failing status from check_status, or a body that differs all end the
  // check. Only the last of these gives a plain false instead of an error.
  auto answer = api.call("GET", path);
  if (!answer) return fail(answer.error());
  if (auto ok = check_status(*answer); !ok) return fail(ok.error());
  return auth_settings_match(answer->json);
}

class AuthConfigStep final : public Step {
 public:
  Result<bool> verify(StepContext& context) override {
    auto path = auth_config_path(context);
    if (!path) return fail(path.error());
    ManagementApi api = context.api();
    return auth_config_matches(api, *path);
  }

  Result<void> execute(StepContext& context) override {
    auto path = auth_config_path(context);
    if (!path) return fail(path.error());
    ManagementApi api = context.api();
    // At most kAuthConfigAttempts (2) PATCHes, each followed by up to kAuthConfigChecks (4) reads.
    // With 3 pauses per attempt, that is 8 reads and 6 poll intervals before SUPABASE_REFUSED.
    for (int attempt = 0; attempt < kAuthConfigAttempts; ++attempt) {
      auto patched = api.call("PATCH", *path, desired_auth_settings());
      if (!patched) return fail(patched.error());
      if (auto ok = check_status(*patched); !ok) return fail(ok.error());
      // The settings take a moment to apply; look again a few times.
      for (int check = 0; check < kAuthConfigChecks; ++check) {
        // The first read follows the PATCH without a pause.
        if (check > 0) context.timing().pause(context.timing().poll_interval);
        auto matches = auth_config_matches(api, *path);
        // A failed read aborts the step at once instead of counting as a mismatch.
        if (!matches) return fail(matches.error());
        if (*matches) return {};
      }
    }
    return fail(ErrorCode::SupabaseRefused);
  }
};

Result<SecureString> fresh_internal_secret(const SecretSource& source) {
  std::array<std::uint8_t, kInternalSecretBytes> bytes{};
  // The injected source is used when set, otherwise secure_random. The raw bytes are wiped once
  // they are encoded, so only the SecureString holds the secret.
  const bool drawn = source ? source(bytes) : secure_random(bytes);
  if (!drawn) return fail(ErrorCode::Internal);
  SecureString secret(base64url_encode(bytes));
  secure_wipe(bytes.data(), bytes.size());
  return secret;
}

// The setup check: the server's configuration names this installation's
// setup secret and this backend URL.
SecureString setup_check_sql(std::string_view digest, std::string_view backend) {
  // Each coalesce turns a missing config row into false, so ok is true only when both keys exist
  // and both hold the expected values.
  std::string sql = "select coalesce((select c.value = " + sql_literal(digest) +
                    " from private.config c where c.key = 'setup_secret_sha256'), false) and coalesce((select c.value = " +
                    sql_literal(backend) + " from private.config c where c.key = 'public_backend_url'), false) as ok;";
  SecureString out(sql);
  // The plain std::string held the digest; it is wiped after being copied into the SecureString.
  wipe_string(sql);
  return out;
}

class ServerConfigStep final : public Step {
 public:
  explicit ServerConfigStep(SecretSource secrets) : secrets_(std::move(secrets)) {}

  // Verifying needs a valid setup secret and backend URL. Without them it fails, and it does not
  // report false.
  Result<bool> verify(StepContext& context) override {
    auto secret = valid_setup_secret(context);
    if (!secret) return fail(secret.error());
    auto backend = backend_url(context);
    if (!backend) return fail(backend.error());
    auto sql = StepSql::open(context);
    if (!sql) return fail(sql.error());
    auto rows = sql->run(setup_check_sql(setup_secret_digest(*secret), *backend).view());
    if (!rows) {
      // A SUPABASE_REFUSED from the query counts as not yet configured, so the runner goes on to
      // execute; any other query error fails the step.
      if (rows.error().code() == "SUPABASE_REFUSED") return false;
      return fail(rows.error());
    }
    if (!rows->is_array() || rows->empty()) return false;
    const auto ok = rows->front().find("ok");
    return ok != rows->front().end() && ok->is_boolean() && ok->get<bool>();
  }

  Result<void> execute(StepContext& context) override {
    const ProvisionTarget* target = context.target();
    if (target == nullptr) return fail(ErrorCode::Internal);
    // A project of a finished set-up is never configured again.
    if (std::holds_alternative<ExistingCloudProject>(target->kind)) {
      auto answer = setup_company_status(context);
      if (answer && is_setup_done_answer(*answer)) return fail(ErrorCode::SetupDone);
    }

    auto secret = valid_setup_secret(context);
    if (!secret) return fail(secret.error());
    auto backend = backend_url(context);
    if (!backend) return fail(backend.error());
    // A new internal secret is drawn on every execute, so running this step again replaces the
    // stored one.
    auto internal_secret = fresh_internal_secret(secrets_);
    if (!internal_secret) return fail(internal_secret.error());

    const Settings& settings = context.state().settings();
    // A cloud target uses the backend URL for functions, and a self-hosted one uses the internal
    // gateway. broker_base is normalised to an origin when self_hosted_origin accepts it, and kept
    // as configured otherwise.
    ServerConfiguration configuration{
        .public_backend_url = *backend,
        .functions_url = target->cloud() ? *backend : settings.internal_gateway_url,
        .broker_base = self_hosted_origin(settings.broker_base).value_or(settings.broker_base),
        .setup_secret_sha256 = setup_secret_digest(*secret),
        .internal_secret = std::move(*internal_secret),
        .client_slug = target->client_slug,
        .server_version = context.bundle().manifest.server_version,
    };
    // Every value is validated before a database connection is opened, so nothing is sent when one
    // is invalid.
    if (auto checked = check_server_configuration(configuration, settings.internal_gateway_url); !checked) {
      return checked;
    }
    auto sql = StepSql::open(context);
    if (!sql) return fail(sql.error());
    auto done = sql->run(configure_server_sql(configuration).view());
    if (!done) return fail(done.error());
    return {};
  }

 private:
  SecretSource secrets_;
};

class SetServerVersionStep final : public Step {
 public:
  // An update executes every step; nothing to look at on the server.
  Result<bool> verify(StepContext&) override { return false; }

  Result<void> execute(StepContext& context) override {
    const std::string& version = context.bundle().manifest.server_version;
    // The version must pass is_release_version before it is placed into SQL as a literal.
    if (!is_release_version(version)) return fail(ErrorCode::InvalidCode);
    auto sql = StepSql::open(context);
    if (!sql) return fail(sql.error());
    auto done = sql->run("select private.set_server_version(" + sql_literal(version) + ");");
    if (!done) return fail(done.error());
    return {};
  }
};

// Error codes from the status call that this step passes on unchanged. Any other failure becomes
// SUPABASE_REFUSED.
constexpr std::array<ErrorCode, 6> kPassedHealthCodes{ErrorCode::OauthRefused, ErrorCode::OauthUnavailable,
                                                      ErrorCode::SetupDone,    ErrorCode::Forbidden,
                                                      ErrorCode::BadRequest,   ErrorCode::RateLimited};

class HealthCheckStep final : public Step {
 public:
  Result<bool> verify(StepContext&) override { return false; }

  Result<void> execute(StepContext& context) override {
    auto backend = backend_url(context);
    if (!backend) return fail(backend.error());
    auto answer = setup_company_status(context);
    if (!answer) return fail(answer.error());
    // Only a 200 answer that carries a usable key sets backend_url and publishable_key.
    // provision_run requires both after the plan.
    if (answer->status == 200) {
      auto key = healthy_publishable_key(*answer);
      if (!key) return fail(ErrorCode::SupabaseRefused);
      context.setup().backend_url = *backend;
      context.setup().publishable_key = std::move(*key);
      return {};
    }
    const auto code = answer->error_code();
    for (const auto passed : kPassedHealthCodes) {
      // The comparison is by name: the answer's error code string against each code's name.
      if (code == code_name(passed)) return fail(passed);
    }
    return fail(ErrorCode::SupabaseRefused);
  }
};

class ConnectStep final : public Step {
 public:
  // The same query serves both verify and execute. Success means verified, and errors propagate
  // instead of returning false.
  Result<bool> verify(StepContext& context) override {
    if (auto done = select_one(context); !done) return fail(done.error());
    return true;
  }
  Result<void> execute(StepContext& context) override { return select_one(context); }

 private:
  static Result<void> select_one(StepContext& context) {
    // Only a self-hosted setup may run this step; a cloud setup gets INTERNAL.
    if (context.setup().provider != Provider::SelfHosted) return fail(ErrorCode::Internal);
    auto sql = StepSql::open(context);
    if (!sql) return fail(sql.error());
    auto rows = sql->run("select 1;");
    if (!rows) return fail(rows.error());
    return {};
  }
};

class CheckFunctionsStep final : public Step {
 public:
  Result<bool> verify(StepContext&) override { return false; }

  Result<void> execute(StepContext& context) override {
    auto answer = setup_company_status(context);
    if (!answer) return fail(answer.error());
    // A finished set-up is rejected before the version is compared.
    if (is_setup_done_answer(*answer)) return fail(ErrorCode::SetupDone);
    const Json* version = answer->member("serverVersion");
    const bool same_version = version != nullptr && version->is_string() &&
                              version->get_ref<const std::string&>() == context.bundle().manifest.server_version;
    auto key = healthy_publishable_key(*answer);
    // The reported serverVersion must equal the bundle's version, and a publishable key must be
    // present; if either is missing, the result is SERVER_FUNCTIONS_MISSING.
    if (!same_version || !key) return fail(ErrorCode::ServerFunctionsMissing);
    context.setup().publishable_key = std::move(*key);
    return {};
  }
};

// Reads the public auth settings shape. disable_signup and external.email must both be true, and
// external.anonymous_users must be absent or false. Any other shape, including a non-object, is
// unsafe.
bool auth_settings_safe(const Json& settings) {
  if (!settings.is_object()) return false;
  const auto signup = settings.find("disable_signup");
  const auto external = settings.find("external");
  if (signup == settings.end() || !signup->is_boolean() || !signup->get<bool>()) return false;
  if (external == settings.end() || !external->is_object()) return false;
  const auto email = external->find("email");
  const auto anonymous = external->find("anonymous_users");
  if (email == external->end() || !email->is_boolean() || !email->get<bool>()) return false;
  return anonymous == external->end() || (anonymous->is_boolean() && !anonymous->get<bool>());
}

class CheckAuthStep final : public Step {
 public:
  Result<bool> verify(StepContext&) override { return false; }

  Result<void> execute(StepContext& context) override {
    const SetupState& setup = context.setup();
    // A publishable key must already be set by an earlier step, through the health or functions
    // check; without one the result is INTERNAL.
    if (!setup.publishable_key) return fail(ErrorCode::Internal);
    auto backend = backend_url(context);
    if (!backend) return fail(backend.error());
    HttpRequest request;
    request.url = *backend + "/auth/v1/settings";
    request.timeout = kDefaultTimeout;
    request.headers.emplace_back("apikey", *setup.publishable_key);
    auto answer = context.client().send(request);
    if (!answer) return fail(answer.error());
    // 401 or 403 maps to SERVER_FUNCTIONS_MISSING, any other non-200 maps to SUPABASE_REFUSED, and
    // only a 200 body is checked for safe settings.
    if (answer->status == 401 || answer->status == 403) return fail(ErrorCode::ServerFunctionsMissing);
    if (answer->status != 200) return fail(ErrorCode::SupabaseRefused);
    if (!auth_settings_safe(answer->json)) return fail(ErrorCode::ServerAuthSettings);
    return {};
  }
};

}  // namespace

const Json& desired_auth_settings() {
  // A function-local static is initialised once, even when the first calls arrive from several
  // threads.
  static const Json settings = make_desired_auth_settings();
  return settings;
}

bool auth_settings_match(const Json& config) {
  if (!config.is_object()) return false;
  // The loop walks only the desired keys, so extra keys in the config never cause a mismatch. A
  // missing key fails the match.
  for (const auto& [key, wanted] : desired_auth_settings().items()) {
    const auto actual = config.find(key);
    if (actual == config.end() || !same_kind_and_value(wanted, *actual)) return false;
  }
  return true;
}

Result<void> check_server_configuration(const ServerConfiguration& c, std::string_view gateway_url) {
  // functions_url may be exactly the internal gateway URL, which need not be https. The decoded
  // internal secret must be exactly kInternalSecretBytes long.
  const auto internal = base64url_decode(c.internal_secret.view());
  const bool valid = is_https_origin(c.public_backend_url) &&
                     (c.functions_url == gateway_url || is_https_origin(c.functions_url)) &&
                     is_https_origin(c.broker_base) && is_lower_hex(c.setup_secret_sha256, 64) && internal &&
                     internal->size() == kInternalSecretBytes && is_client_slug(c.client_slug) &&
                     is_release_version(c.server_version);
  if (!valid) return fail(ErrorCode::InvalidCode);
  return {};
}

SecureString configure_server_sql(const ServerConfiguration& c) {
  std::string sql;
  // Room for everything, so no reallocation leaves a copy of the secret behind.
  sql.reserve(256 + 2 * (c.public_backend_url.size() + c.functions_url.size() + c.broker_base.size() +
                         c.setup_secret_sha256.size() + c.internal_secret.view().size() + c.client_slug.size() +
                         c.server_version.size()));
  sql += "select private.configure_server(";
  sql += sql_literal(c.public_backend_url) + ", " + sql_literal(c.functions_url) + ", " + sql_literal(c.broker_base) +
         ", " + sql_literal(c.setup_secret_sha256) + ", ";
  // The secret's literal is built in its own string so that this copy can be wiped right after it
  // is appended.
  std::string internal = sql_literal(c.internal_secret.view());
  sql += internal;
  wipe_string(internal);
  sql += ", " + sql_literal(c.client_slug) + ", " + sql_literal(c.server_version) + ");";
  SecureString out(sql);
  wipe_string(sql);
  return out;
}

std::shared_ptr<Step> auth_config_step() { return std::make_shared<AuthConfigStep>(); }
std::shared_ptr<Step> server_config_step(SecretSource secrets) {
  return std::make_shared<ServerConfigStep>(std::move(secrets));
}
std::shared_ptr<Step> set_server_version_step() { return std::make_shared<SetServerVersionStep>(); }
std::shared_ptr<Step> health_check_step() { return std::make_shared<HealthCheckStep>(); }
std::shared_ptr<Step> connect_step() { return std::make_shared<ConnectStep>(); }
std::shared_ptr<Step> check_functions_step() { return std::make_shared<CheckFunctionsStep>(); }
std::shared_ptr<Step> check_auth_step() { return std::make_shared<CheckAuthStep>(); }

}  // namespace corvane::provision
