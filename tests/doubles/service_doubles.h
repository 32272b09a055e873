// Stand-ins of the outside services that provisioning talks to, each on its
// own HttpsServer: the sign-in broker and the Supabase Management API. They
// answer the common requests by default; a test scripts anything else on
// server() (queued replies with `then`, handlers with `on`) and reads back
// what arrived. To serve more of an API (API keys, auth configuration,
// function deployment, a self-hosted stack's "/pg/query"), add routes with
// `server().on(...)` in the test or a helper here.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "https_server.h"

namespace corvane::doubles {

class BrokerDouble {
 public:
  BrokerDouble(std::string exchange_path = "/supabase/token", std::string revoke_path = "/supabase/revoke");

  HttpsServer& server() { return server_; }
  std::string base() const { return server_.origin(); }
  const std::string& exchange_path() const { return exchange_path_; }
  const std::string& revoke_path() const { return revoke_path_; }

  // Exchanges and refreshes are answered with tokens "access-<n>" and
  // "refresh-<n>" (n counting from 1) that expire in this many seconds.
  void set_expires_in(long long seconds);
  std::vector<RecordedRequest> exchanges() const;
  std::vector<RecordedRequest> refreshes() const;
  std::vector<RecordedRequest> revocations() const { return server_.requests_to("POST", revoke_path_); }

 private:
  HttpsServer server_;
  std::string exchange_path_;
  std::string revoke_path_;
  mutable std::mutex mutex_;
  long long expires_in_ = 3600;
  int issued_ = 0;
};

class ManagementApiDouble {
 public:
  ManagementApiDouble();

  HttpsServer& server() { return server_; }
  std::string base() const { return server_.origin(); }

  // Bearer tokens that are let in; any other gets 401. Empty: every token passes.
  void accept_token(const std::string& token);
  // GET /v1/organizations and GET /v1/projects answer these arrays.
  void set_organizations(nlohmann::json organizations);
  void set_projects(nlohmann::json projects);
  // POST /v1/projects/<ref>/database/query: the handler gets the query text.
  void on_sql(const std::string& ref, std::function<Reply(const std::string& query)> handler);

  // POST /v1/projects creates a project ("COMING_UP") in the list and answers
  // 201 with its ref; GET /v1/projects/<ref> answers it, and it turns
  // "ACTIVE_HEALTHY" on this many-th look (never when negative; default 2).
  void set_healthy_after(int looks);
  // Sets a project's status (of the list) now.
  void set_project_status(const std::string& ref, const std::string& status);
  // The next creation creates the project but its answer breaks off, as when
  // the connection is lost.
  void lose_next_creation();
  std::vector<RecordedRequest> creations() const { return server_.requests_to("POST", "/v1/projects"); }
  // GET and POST /v1/projects/<ref>/api-keys over this list per project
  // (entries {"type", "name", "api_key"}); a new project starts without keys.
  void set_api_keys(const std::string& ref, nlohmann::json keys);
  nlohmann::json api_keys(const std::string& ref) const;

 private:
  Reply create_project(const RecordedRequest& request);
  Reply project_route(const RecordedRequest& request);
  bool authorised(const RecordedRequest& request) const;
  Handler guarded(std::function<Reply(const RecordedRequest&)> handler);

  HttpsServer server_;
  mutable std::mutex mutex_;
  std::set<std::string> tokens_;
  nlohmann::json organizations_ = nlohmann::json::array();
  nlohmann::json projects_ = nlohmann::json::array();
  std::map<std::string, int> looks_;
  std::map<std::string, nlohmann::json> api_keys_;
  int healthy_after_ = 2;
  int created_ = 0;
  bool lose_next_creation_ = false;
};

}  // namespace corvane::doubles
