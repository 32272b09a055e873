// Running SQL on a company server's database: through the Management API for
// a cloud project, through the stack's "/pg/query" endpoint for a self-hosted
// server. Both answer the rows, and map a database error to the host's codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/command_error.h"
#include "bridge/registry.h"
#include "common/secure_bytes.h"
#include "provision/http/http.h"
#include "provision/api/management_api.h"

namespace corvane::provision {

inline constexpr std::chrono::seconds kSelfHostedSqlTimeout{60};

// The database error code in a message: after "ERROR:" and white space, five
// characters of 0-9 or A-Z directly followed by ":"; later occurrences of
// "ERROR:" are tried when the first does not fit.
std::optional<std::string> find_database_error_code(std::string_view text);

// SETUP_DONE for code 22023 with "setup is finished" in the message, else SUPABASE_REFUSED.
bridge::CommandError database_error(const std::optional<std::string>& code, std::string_view message);

class SqlRunner {
 public:
  virtual ~SqlRunner() = default;
  // The rows (a JSON array of objects) or an error code.
  virtual Result<bridge::Json> run(std::string_view sql) = 0;
};

// POST base + "/v1/projects/" + ref + "/database/query" with the current token.
class CloudSqlRunner final : public SqlRunner {
 public:
  CloudSqlRunner(ManagementApi& api, std::string project_ref) : api_(api), ref_(std::move(project_ref)) {}
  Result<bridge::Json> run(std::string_view sql) override;

 private:
  ManagementApi& api_;
  std::string ref_;
};

// POST server origin + "/pg/query" with the service key as apikey and bearer, 60 s.
class SelfHostedSqlRunner final : public SqlRunner {
 public:
  SelfHostedSqlRunner(HttpClient& client, std::string server_origin, SecureString service_key)
      : client_(client), origin_(std::move(server_origin)), service_key_(std::move(service_key)) {}
  Result<bridge::Json> run(std::string_view sql) override;

 private:
  HttpClient& client_;
  std::string origin_;
  SecureString service_key_;
};

}  // namespace corvane::provision
