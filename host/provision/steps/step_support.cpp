/*
 * Implements the shared step helpers on top of the working set-up state. backend_url and
 * StepSql::open pick the self-hosted or the cloud route from the saved provider, and they answer
 * INTERNAL when a field that route needs is missing or fails its check. setup_company_status
 * combines the backend URL and the setup secret into one status POST. is_setup_done_answer and
 * healthy_publishable_key sort its answer. Everything is read from context.setup(), so a step must
 * have set the provider, the project ref or server URL, and the setup secret before it calls these
 * helpers.
 */
#include "provision/steps/step_support.h"

#include <algorithm>

#include "common/encoding.h"
#include "provision/secret_json.h"
#include "provision/steps/target.h"

namespace corvane::provision {
namespace {

using bridge::ErrorCode;
using bridge::fail;
using bridge::Json;

// Plain comparisons instead of <cctype>, so the locale plays no part and a byte above 0x7F,
// negative as a signed char, simply fails.
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Result<std::string> backend_url(StepContext& context) {
  const SetupState& setup = context.setup();
  if (setup.provider == Provider::SelfHosted) {
    if (!setup.server_url) return fail(ErrorCode::Internal);
    auto origin = self_hosted_origin(*setup.server_url);
    if (!origin) return fail(ErrorCode::Internal);
    return *origin;
  }
  // Any other provider, or a cloud provider whose ref is missing or fails is_project_ref, falls
  // through to INTERNAL.
  if (setup.provider == Provider::SupabaseCloud && setup.project_ref && is_project_ref(*setup.project_ref)) {
    return "https://" + *setup.project_ref + "." + context.state().settings().project_domain;
  }
  return fail(ErrorCode::Internal);
}

Result<SecureString> valid_setup_secret(StepContext& context) {
  const auto& secret = context.setup().setup_secret;
  if (!secret || !is_valid_setup_secret(secret->view())) return fail(ErrorCode::Internal);
  return *secret;
}

std::string setup_secret_digest(const SecureString& secret) { return sha256_hex(as_bytes(secret.view())); }

// Worked cases: "1.4.0-rc1" reads the parts 1, 4 and 0, stops at "-", and accepts the suffix
// "rc1". "1.4" fails when the third part finds no ".". "1.4.123456" fails because that part has
// six digits.
bool is_release_version(std::string_view text) {
  std::size_t i = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    const std::size_t start = i;
    while (i < text.size() && ascii_digit(text[i])) ++i;
    // i == start refuses an empty part such as "1..0".
    if (i == start || i - start > 5) return false;
  }
  // Nothing after the third part means a plain release version.
  if (i == text.size()) return true;
  if (text[i] != '-' && text[i] != '+') return false;
  const std::string_view suffix = text.substr(i + 1);
  return !suffix.empty() && suffix.size() <= 40 &&
         std::ranges::all_of(suffix, [](char c) { return ascii_alnum(c) || c == '.' || c == '-'; });
}

// Round trip: only text that self_hosted_origin gives back unchanged passes. A trailing "/" path,
// which the origin drops, therefore fails.
bool is_https_origin(std::string_view text) {
  const auto origin = self_hosted_origin(text);
  return origin && *origin == text;
}

bool is_publishable_key(std::string_view text) {
  return !text.empty() && text.size() <= kMaxPublishableKeyChars &&
         std::ranges::all_of(text, [](char c) { return ascii_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

// Both routes answer INTERNAL rather than a user-facing code, because the target was validated
// when it was parsed and a gap here means the saved state is incomplete.
Result<StepSql> StepSql::open(StepContext& context) {
  const SetupState& setup = context.setup();
  StepSql sql;
  if (setup.provider == Provider::SelfHosted) {
    if (!setup.server_url || !setup.service_key) return fail(ErrorCode::Internal);
    auto origin = self_hosted_origin(*setup.server_url);
    if (!origin) return fail(ErrorCode::Internal);
    sql.runner_ = std::make_unique<SelfHostedSqlRunner>(context.client(), *origin, *setup.service_key);
    return sql;
  }
  if (setup.provider != Provider::SupabaseCloud || !setup.project_ref || !is_project_ref(*setup.project_ref)) {
    return fail(ErrorCode::Internal);
  }
  // The ManagementApi is held by pointer and the runner gets it by reference, so its address stays
  // the same when the StepSql is moved out as the result.
  sql.api_ = std::make_unique<ManagementApi>(context.api());
  sql.runner_ = std::make_unique<CloudSqlRunner>(*sql.api_, *setup.project_ref);
  return sql;
}

Result<HttpResponse> setup_company_status(StepContext& context) {
  // A failure of the backend URL or of the secret is passed on unchanged, before anything is sent.
  auto base = backend_url(context);
  if (!base) return fail(base.error());
  auto secret = valid_setup_secret(context);
  if (!secret) return fail(secret.error());
  while (!base->empty() && base->back() == '/') base->pop_back();

  HttpRequest request;
  request.method = "POST";
  request.url = *base + "/functions/v1/setup-company";
  request.timeout = kDefaultTimeout;
  request.headers.emplace_back(std::string(kSetupSecretHeader), secret->str());
  Json body = Json::object();
  body["action"] = "status";
  request.json_body = std::move(body);
  auto answer = context.client().send(request);
  // The request kept a plain std::string copy of the secret in the header that was added last;
  // that copy is wiped once the call returns, whatever the result.
  wipe_string(request.headers.back().second);
  return answer;
}

bool is_setup_done_answer(const HttpResponse& answer) {
  // Both parts are needed: a 409 with any other error code does not count as a finished set-up.
  return answer.status == 409 && answer.error_code() == "SETUP_DONE";
}

// Every failing condition gives nullopt, so a caller cannot tell a non-200 status from a bad or
// missing key.
std::optional<std::string> healthy_publishable_key(const HttpResponse& answer) {
  if (answer.status != 200) return std::nullopt;
  const Json* ok = answer.member("ok");
  const Json* key = answer.member("publishableKey");
  if (ok == nullptr || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
  if (key == nullptr || !key->is_string() || !is_publishable_key(key->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  return key->get<std::string>();
}

}  // namespace corvane::provision
