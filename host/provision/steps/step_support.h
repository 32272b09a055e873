// What the database, function, configuration and check steps share: the
// backend URL of the server being set up, its SQL runner, the setup-company
// status call and the rules of the values written into the server.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command_error.h"
#include "provision/steps/run.h"
#include "provision/api/sql_runner.h"

namespace corvane::provision {

inline constexpr std::string_view kSetupSecretHeader = "x-corvane-setup-secret";
inline constexpr std::size_t kMaxPublishableKeyChars = 512;

// The server's public address: "https://" + projectRef + "." + the project
// domain for a cloud project, the origin of serverUrl for a self-hosted
// server. INTERNAL when neither can be formed.
Result<std::string> backend_url(StepContext& context);

// The setup secret of the working state; INTERNAL when it is missing or not a
// valid setup secret.
Result<SecureString> valid_setup_secret(StepContext& context);

// SHA-256 of the setup secret's 43 characters, as 64 lowercase hex digits.
std::string setup_secret_digest(const SecureString& secret);

// Three dot-separated parts of 1..5 digits, optionally "-" or "+" and a
// suffix of 1..40 of A-Z, a-z, 0-9, "." and "-".
bool is_release_version(std::string_view text);

// An https origin written exactly as a normalised origin is ("https://host"
// or "https://host:port", nothing after it).
bool is_https_origin(std::string_view text);

// 1..512 of A-Z, a-z, 0-9, ".", "_" and "-".
bool is_publishable_key(std::string_view text);

// The SQL runner of the step's server: the Management API's database query
// for a cloud project, "/pg/query" with the service key for a self-hosted one.
class StepSql {
 public:
  // INTERNAL when the server is not known well enough to reach its database.
  static Result<StepSql> open(StepContext& context);
  Result<bridge::Json> run(std::string_view sql) { return runner_->run(sql); }

 private:
  StepSql() = default;
  std::unique_ptr<ManagementApi> api_;
  std::unique_ptr<SqlRunner> runner_;
};

// POST <backend URL>/functions/v1/setup-company {"action": "status"} with the
// setup secret in its header, no bearer, 30 s. The answer, whatever its
// status; transport errors pass.
Result<HttpResponse> setup_company_status(StepContext& context);

// The answer is the one of a server whose set-up is finished: 409 with
// error.code "SETUP_DONE".
bool is_setup_done_answer(const HttpResponse& answer);

// The publishable key of a healthy status answer (200, ok true, a valid key).
std::optional<std::string> healthy_publishable_key(const HttpResponse& answer);

}  // namespace corvane::provision
