#include "company_server_double.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

namespace corvane::doubles {
namespace {

// Function bodies larger than this are refused with 413.
constexpr std::size_t kMaxFunctionBodyBytes = 65536;
const char* const kSetupSecretHeader = "x-corvane-setup-secret";

bool url_safe_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Exactly 43 characters, each a letter, digit, underscore or hyphen.
bool is_setup_secret(const std::string& text) { return text.size() == 43 && std::ranges::all_of(text, url_safe_char); }

bool is_device_id(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  // Exactly 32 lowercase hexadecimal digits; uppercase digits are rejected.
  return text.size() == 32 && std::ranges::all_of(text, hex);
}

bool is_publishable_key(const std::string& key) {
  // Non-empty, at most 512 characters, using the URL-safe set plus dots.
  return !key.empty() && key.size() <= 512 &&
         std::ranges::all_of(key, [](char c) { return url_safe_char(c) || c == '.'; });
}

// Lowercase hex of the digest, two characters per byte, so SHA-256 gives 64; the 3-byte buffer
// holds two digits and the terminator.
std::string sha256_hex(const std::string& text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("company server double: SHA-256");
  }
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

Reply refuse(int status, const std::string& code, const std::string& message) {
  Reply reply = Reply::json(status, {{"error", {{"code", code}, {"message", message}}}});
  // Replaces the value of the reply's first header.
  reply.headers.front().second = "application/json; charset=utf-8";
  return reply.with_header("cache-control", "no-store");
}

bool is_true(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  // Only a JSON boolean true counts; the string "true" or the number 1 does not.
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

Reply function_not_found() {
  return Reply::json(404, {{"error", {{"code", "NOT_FOUND"}, {"message", "Function not found"}}}});
}

// Unlike function_not_found, the message sits at the top level, with no error object.
Reply no_route() { return Reply::json(404, {{"message", "no Route matched with those values"}}); }

}  // namespace

CompanyServerDouble::CompanyServerDouble(PostgresDatabase& database, std::string service_key, std::string publishable_key)
    : database_(database),
      service_key_(std::move(service_key)),
      publishable_key_(std::move(publishable_key)),
      auth_settings_({{"disable_signup", true},
                      {"external", {{"email", true}, {"anonymous_users", false}, {"phone", false}}},
                      {"mailer_autoconfirm", false}}) {
  server_.on("POST", "/pg/query", [this](const RecordedRequest& request) { return pg_query(request); });
  // The function answers every method itself (and refuses all but POST).
  for (const char* method : {"POST", "GET", "PUT", "PATCH", "DELETE"}) {
    server_.on(method, "/functions/v1/setup-company",
               [this](const RecordedRequest& request) { return setup_company(request); });
  }
  server_.on("GET", "/auth/v1/settings", [this](const RecordedRequest& request) { return auth_settings(request); });
  server_.fallback([](const RecordedRequest&) { return no_route(); });
}

void CompanyServerDouble::enable_pg_query(bool enabled) {
  std::lock_guard lock(mutex_);
  pg_query_enabled_ = enabled;
}

void CompanyServerDouble::set_functions_deployed(bool deployed) {
  std::lock_guard lock(mutex_);
  functions_deployed_ = deployed;
}

void CompanyServerDouble::override_server_version(std::optional<std::string> version) {
  std::lock_guard lock(mutex_);
  server_version_ = std::move(version);
}

void CompanyServerDouble::set_auth_settings(nlohmann::json settings) {
  std::lock_guard lock(mutex_);
  auth_settings_ = std::move(settings);
}

void CompanyServerDouble::mark_setup_finished() {
  // An upsert on the key: repeated calls replace the value and update updated_at instead of
  // failing.
  database_.query(
      "insert into private.config (key, value) values ('setup_finished_at', now()::text) "
      "on conflict (key) do update set value = excluded.value, updated_at = now();");
}

// The stack's SQL endpoint (postgres-meta behind the gateway): the service
// key as apikey and bearer; database errors in pg-meta's shape.
Reply CompanyServerDouble::pg_query(const RecordedRequest& request) {
  {
    std::lock_guard lock(mutex_);
    // The lock is scoped so it is released before the database is queried.
    if (!pg_query_enabled_) return no_route();
  }
  // The service key must be both the apikey header and the bearer token.
  if (request.header("apikey") != service_key_ || request.bearer() != service_key_) {
    return Reply::json(401, {{"message", "Unauthorized"}});
  }
  const auto body = request.json();
  if (!body.is_object() || !body.contains("query") || !body["query"].is_string()) {
    return Reply::json(400, {{"error", "body must be a JSON object with a string \"query\""}});
  }
  const auto outcome = database_.run(body["query"].get<std::string>());
  if (!outcome.ok) {
    // A failure answers 400 with the SQLSTATE, the message, and formattedError built as "ERROR:  "
    // plus state, ": " and message.
    return Reply::json(400, {{"code", outcome.sqlstate},
                             {"message", outcome.message},
                             {"formattedError", "ERROR:  " + outcome.sqlstate + ": " + outcome.message}});
  }
  return Reply::json(200, outcome.rows);
}

// What server/functions/setup-company/index.ts answers to `status`, over the
// real public.setup_company_status called as the service role (the same
// answer as the private function the deployed function calls).
Reply CompanyServerDouble::setup_company(const RecordedRequest& request) {
  std::optional<std::string> version_override;
  {
    std::lock_guard lock(mutex_);
    if (!functions_deployed_) return function_not_found();
    // The version is copied under the lock so it can be used after the lock is released.
    version_override = server_version_;
  }
  // Checks run in order (deployed, method, size, JSON, action), and the first failure is the
  // answer.
  if (request.method != "POST") return refuse(405, "BAD_REQUEST", "Use POST.");
  if (request.body.size() > kMaxFunctionBodyBytes) return refuse(413, "BAD_REQUEST", "The request is too large.");
  const auto body = request.json();
  if (body.is_discarded()) return refuse(400, "BAD_REQUEST", "The request is not valid JSON.");
  if (!body.is_object() || !body.contains("action") || !body["action"].is_string()) {
    return refuse(400, "BAD_REQUEST", "The request has no action.");
  }
  if (body["action"] != "status") return refuse(400, "BAD_REQUEST", "Unknown action.");

  // Both literals are made here from checked text (hex digits), never from
  // the request's own bytes.
  const std::string secret = request.header(kSetupSecretHeader);
  // The quoted literal holds only the hex digest of a secret that passed is_setup_secret; any
  // other header becomes SQL null.
  const std::string digest = is_setup_secret(secret) ? "'" + sha256_hex(secret) + "'" : "null";
  const bool has_device = body.contains("deviceId") && is_device_id(body["deviceId"]);
  // The device id is quoted only after the 32-hex-digit check; an invalid one is passed as null
  // here and refused later.
  const std::string device = has_device ? "'" + body["deviceId"].get<std::string>() + "'" : "null";
  const auto outcome =
      database_.run("set role service_role; select public.setup_company_status(" + digest + ", " + device + ") as s;");
  if (!outcome.ok) {
    if (outcome.sqlstate == "42883") return function_not_found();  // the migrations have not run
    return refuse(500, "INTERNAL", "The server could not answer.");
  }
  // No rows, or a row without "s", yields JSON null, which the next check turns into a 500.
  const nlohmann::json status = outcome.rows.empty() ? nlohmann::json() : outcome.rows[0].value("s", nlohmann::json());
  if (!status.is_object()) return refuse(500, "INTERNAL", "The server could not answer.");
  // A finished set-up answers 409 before the secret is judged.
  if (is_true(status, "setupFinished")) return refuse(409, "SETUP_DONE", "The set-up of this server is finished.");
  // A missing or malformed secret answers 403 even if the status reports secretOk.
  if (digest == "null" || !is_true(status, "secretOk")) {
    return refuse(403, "FORBIDDEN", "This installation may not set up this server.");
  }

  // Unknown fields are checked only after the secret passes, so an unauthorised request with extra
  // fields gets 403, not 400.
  for (const auto& [key, value] : body.items()) {
    if (key != "action" && key != "deviceId") return refuse(400, "BAD_REQUEST", "The request has unknown fields.");
  }
  // A deviceId that is present but malformed is refused only now, after it reached the query as
  // null.
  if (body.contains("deviceId") && !has_device) return refuse(400, "BAD_REQUEST", "The device id is not valid.");
  if (!is_publishable_key(publishable_key_)) return refuse(500, "INTERNAL", "The server has no publishable key.");
  nlohmann::json version = status.contains("serverVersion") && status["serverVersion"].is_string()
                               ? status["serverVersion"]
                               : nlohmann::json();
  // A configured override replaces whatever version the status gave, even a missing one.
  if (version_override) version = *version_override;
  Reply reply = Reply::json(200, {{"ok", true},
                                  {"adminCreated", is_true(status, "adminCreated")},
                                  {"serverVersion", version},
                                  {"publishableKey", publishable_key_},
                                  {"thisDeviceRegistered", has_device && is_true(status, "thisDeviceRegistered")}});
  reply.headers.front().second = "application/json; charset=utf-8";
  return reply.with_header("cache-control", "no-store");
}

Reply CompanyServerDouble::auth_settings(const RecordedRequest& request) {
  // Only the apikey header is checked, not a bearer token.
  if (request.header("apikey") != publishable_key_) return Reply::json(401, {{"message", "Invalid API key"}});
  std::lock_guard lock(mutex_);
  return Reply::json(200, auth_settings_);
}

}  // namespace corvane::doubles
