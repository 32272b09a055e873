// A company server for the host's provisioning tests: the parts of a Supabase
// stack that set-up talks to, on an HttpsServer, over a real database.
// Stands for a self-hosted stack (with its "/pg/query" SQL endpoint) or, with
// that endpoint switched off, for a cloud project's own address
// ("https://<ref>.supabase.test" reaches it through the client's connect_to).
//
//   POST /pg/query                   SQL as the database owner (service key)
//   POST /functions/v1/setup-company the bundle's setup-company function:
//                                    the "status" action over the real
//                                    public.setup_company_status
//   GET  /auth/v1/settings           the auth settings (publishable key)
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "https_server.h"
#include "postgres_database.h"

namespace corvane::doubles {

class CompanyServerDouble {
 public:
  explicit CompanyServerDouble(PostgresDatabase& database, std::string service_key = "service-key-for-tests-0123456789",
                               std::string publishable_key = "sb_publishable_test_key");

  HttpsServer& server() { return server_; }
  // "https://127.0.0.1:<port>"
  std::string origin() const { return server_.origin(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  const std::string& service_key() const { return service_key_; }
  const std::string& publishable_key() const { return publishable_key_; }

  // Off: "/pg/query" answers 404, as a cloud project's address does.
  void enable_pg_query(bool enabled);
  // Off: the setup-company function answers 404 as a function that was never
  // deployed (a cloud project before its functions are deployed).
  void set_functions_deployed(bool deployed);
  // Reports this serverVersion instead of the database's (a server still
  // running older functions); nullopt goes back to the database's.
  void override_server_version(std::optional<std::string> version);
  // Replaces what GET /auth/v1/settings answers.
  void set_auth_settings(nlohmann::json settings);
  // Finishes the set-up the way the server does: setup_finished_at in
  // private.config (the migrations must have run).
  void mark_setup_finished();

 private:
  Reply pg_query(const RecordedRequest& request);
  Reply setup_company(const RecordedRequest& request);
  Reply auth_settings(const RecordedRequest& request);

  PostgresDatabase& database_;
  std::string service_key_;
  std::string publishable_key_;
  mutable std::mutex mutex_;
  bool pg_query_enabled_ = true;
  bool functions_deployed_ = true;
  std::optional<std::string> server_version_;
  nlohmann::json auth_settings_;
  HttpsServer server_;  // last: its threads stop before the state above goes
};

}  // namespace corvane::doubles
