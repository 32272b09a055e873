// Stand-ins of the outside services that provisioning talks to, each on its
// own HttpsServer: the sign-in broker and the Supabase Management API. They
// answer the common requests by default; a test scripts anything else on
// server() (queued replies with `then`, handlers with `on`) and reads back
// what arrived. A company server (self-hosted stack or a cloud project's own
// address) is CompanyServerDouble.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "https_server.h"
#include "postgres_database.h"

namespace corvane::doubles {

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;                      // of Content-Disposition: form-data
  std::optional<std::string> file_name;  // its filename parameter, when given
  std::string content_type;              // "" when the part has none
  std::string data;                      // the bytes, exactly
};

// The parts of a multipart/form-data body, with the boundary taken from the
// content-type header value; nullopt when the content type is not
// multipart/form-data with a boundary, or the body is not well formed
// (missing delimiters, a part without a form-data name).
std::optional<std::vector<FormPart>> parse_form_data(const std::string& content_type, const std::string& body);

// A function deployment the Management API double accepted.
struct FunctionDeployment {
  std::string ref;
  std::string slug;             // from the query
  nlohmann::json metadata;      // the "metadata" part, parsed
  std::string file_name;        // the entry point's "file" part
  std::string file_content_type;
  std::string file;
  std::vector<FormPart> files;  // every "file" part
};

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
  std::string exchange_path_;
  std::string revoke_path_;
  mutable std::mutex mutex_;
  long long expires_in_ = 3600;
  int issued_ = 0;
  HttpsServer server_;  // last: its threads stop before the state above goes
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
  // It takes priority over use_database for that ref.
  void on_sql(const std::string& ref, std::function<Reply(const std::string& query)> handler);
  // POST /v1/projects/<ref>/database/query of every known project runs on
  // this database: 201 with the rows; a database error gives 400
  // {"message": "Failed to run sql query: ERROR:  <code>: <message>\n"}.
  void use_database(PostgresDatabase& database);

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

  // GET /v1/projects/<ref>/config/auth answers the project's auth
  // configuration (default_auth_config() until set); PATCH merges a JSON
  // object into it and answers 200 with the result.
  static nlohmann::json default_auth_config();
  void set_auth_config(const std::string& ref, nlohmann::json config);
  nlohmann::json auth_config(const std::string& ref) const;
  // PATCH requests to /config/auth, of one project or ("") of all.
  std::vector<RecordedRequest> auth_patches(const std::string& ref = "") const;
  // After a PATCH the next this-many GETs still answer the configuration from
  // before it, as when a change takes time to apply.
  void set_auth_config_lag(int gets);
  // PATCH answers 200 with the configuration unchanged.
  void ignore_auth_patches(bool ignore);

  // POST /v1/projects/<ref>/functions/deploy?slug=<slug>, a multipart body
  // with a "metadata" part (JSON object whose entrypoint_path names a "file"
  // part's filename) and "file" parts: recorded, answered 201
  // {"id", "slug", "name", "version", "status": "ACTIVE"}; 400 when the body
  // is not such a form. To make a deployment fail, queue a reply:
  // server().then("POST", "/v1/projects/<ref>/functions/deploy", Reply::json(500, ...)).
  std::vector<FunctionDeployment> deployments() const;
  // Called after each accepted deployment (outside the double's lock), e.g.
  // to switch on a CompanyServerDouble's functions.
  void on_deployed(std::function<void(const std::string& ref, const std::string& slug)> callback);

 private:
  Reply create_project(const RecordedRequest& request);
  Reply project_route(const RecordedRequest& request);
  Reply database_query(const std::string& ref, const RecordedRequest& request);
  Reply deploy_function(const std::string& ref, const RecordedRequest& request);
  Reply auth_config_route(const std::string& ref, const RecordedRequest& request);
  bool has_project(const std::string& ref) const;
  bool authorised(const RecordedRequest& request) const;
  Handler guarded(std::function<Reply(const RecordedRequest&)> handler);

  mutable std::mutex mutex_;
  std::set<std::string> tokens_;
  nlohmann::json organizations_ = nlohmann::json::array();
  nlohmann::json projects_ = nlohmann::json::array();
  std::map<std::string, int> looks_;
  std::map<std::string, nlohmann::json> api_keys_;
  int healthy_after_ = 2;
  int created_ = 0;
  bool lose_next_creation_ = false;
  PostgresDatabase* database_ = nullptr;
  std::map<std::string, nlohmann::json> auth_configs_;
  std::map<std::string, nlohmann::json> stale_auth_configs_;  // answered while the lag lasts
  std::map<std::string, int> stale_gets_left_;
  int auth_config_lag_ = 0;
  bool ignore_auth_patches_ = false;
  std::vector<FunctionDeployment> deployments_;
  std::function<void(const std::string&, const std::string&)> on_deployed_;
  HttpsServer server_;  // last: its threads stop before the state above goes
};

}  // namespace corvane::doubles
