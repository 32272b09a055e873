#include "service_doubles.h"

namespace corvane::doubles {

BrokerDouble::BrokerDouble(std::string exchange_path, std::string revoke_path)
    : exchange_path_(std::move(exchange_path)), revoke_path_(std::move(revoke_path)) {
  server_.on("POST", exchange_path_, [this](const RecordedRequest& request) {
    const auto body = request.json();
    if (!body.is_object() || !body.contains("grantType")) return Reply::json(400, {{"error", {{"code", "BAD_REQUEST"}}}});
    std::lock_guard lock(mutex_);
    ++issued_;
    return Reply::json(200, {{"ok", true},
                             {"expiresIn", expires_in_},
                             {"accessToken", std::string("access-") + std::to_string(issued_)},
                             {"refreshToken", std::string("refresh-") + std::to_string(issued_)}});
  });
  server_.on("POST", revoke_path_, Reply::json(200, {{"ok", true}}));
}

void BrokerDouble::set_expires_in(long long seconds) {
  std::lock_guard lock(mutex_);
  expires_in_ = seconds;
}

namespace {
std::vector<RecordedRequest> with_grant(const std::vector<RecordedRequest>& requests, const std::string& grant) {
  std::vector<RecordedRequest> out;
  for (const auto& r : requests) {
    const auto body = r.json();
    if (body.is_object() && body.value("grantType", "") == grant) out.push_back(r);
  }
  return out;
}
}  // namespace

std::vector<RecordedRequest> BrokerDouble::exchanges() const {
  return with_grant(server_.requests_to("POST", exchange_path_), "authorization_code");
}

std::vector<RecordedRequest> BrokerDouble::refreshes() const {
  return with_grant(server_.requests_to("POST", exchange_path_), "refresh_token");
}

ManagementApiDouble::ManagementApiDouble() {
  server_.on("GET", "/v1/organizations", guarded([this](const RecordedRequest&) {
               std::lock_guard lock(mutex_);
               return Reply::json(200, organizations_);
             }));
  server_.on("GET", "/v1/projects", guarded([this](const RecordedRequest&) {
               std::lock_guard lock(mutex_);
               return Reply::json(200, projects_);
             }));
  server_.on("POST", "/v1/projects", guarded([this](const RecordedRequest& request) { return create_project(request); }));
  server_.fallback(guarded([this](const RecordedRequest& request) { return project_route(request); }));
}

void ManagementApiDouble::set_healthy_after(int looks) {
  std::lock_guard lock(mutex_);
  healthy_after_ = looks;
}

void ManagementApiDouble::set_project_status(const std::string& ref, const std::string& status) {
  std::lock_guard lock(mutex_);
  for (auto& project : projects_) {
    if (project.value("ref", "") == ref) project["status"] = status;
  }
}

void ManagementApiDouble::lose_next_creation() {
  std::lock_guard lock(mutex_);
  lose_next_creation_ = true;
}

void ManagementApiDouble::set_api_keys(const std::string& ref, nlohmann::json keys) {
  std::lock_guard lock(mutex_);
  api_keys_[ref] = std::move(keys);
}

nlohmann::json ManagementApiDouble::api_keys(const std::string& ref) const {
  std::lock_guard lock(mutex_);
  const auto it = api_keys_.find(ref);
  return it == api_keys_.end() ? nlohmann::json::array() : it->second;
}

Reply ManagementApiDouble::create_project(const RecordedRequest& request) {
  const auto body = request.json();
  if (!body.is_object() || !body.contains("name") || !body.contains("organization_slug") || !body.contains("db_pass")) {
    return Reply::json(400, {{"message", "name, organization_slug and db_pass are required"}});
  }
  std::lock_guard lock(mutex_);
  ++created_;
  std::string ref = "proj" + std::to_string(created_);
  ref += std::string(20 - ref.size(), 'x');
  projects_.push_back({{"id", ref},
                       {"ref", ref},
                       {"name", body["name"]},
                       {"organization_slug", body["organization_slug"]},
                       {"region", body.value("region", "")},
                       {"status", "COMING_UP"}});
  api_keys_[ref] = nlohmann::json::array();
  if (lose_next_creation_) {
    lose_next_creation_ = false;
    // A declared length the body never reaches: the client sees the transfer break off.
    Reply broken = Reply::text(201, "{\"ref\":");
    broken.with_header("Content-Length", "4096");
    broken.close_delimited = true;
    return broken;
  }
  return Reply::json(201, {{"id", ref}, {"ref", ref}, {"name", body["name"]}, {"status", "COMING_UP"}});
}

Reply ManagementApiDouble::project_route(const RecordedRequest& request) {
  static const std::string prefix = "/v1/projects/";
  if (request.path.rfind(prefix, 0) != 0) return Reply::json(404, {{"message", "Not found"}});
  std::string rest = request.path.substr(prefix.size());
  const auto slash = rest.find('/');
  const std::string ref = rest.substr(0, slash);
  const std::string tail = slash == std::string::npos ? "" : rest.substr(slash);
  std::lock_guard lock(mutex_);
  nlohmann::json* project = nullptr;
  for (auto& entry : projects_) {
    if (entry.value("ref", "") == ref) project = &entry;
  }
  if (project == nullptr) return Reply::json(404, {{"message", "Project not found"}});

  if (tail.empty() && request.method == "GET") {
    const int looks = ++looks_[ref];
    if ((*project)["status"] == "COMING_UP" && healthy_after_ >= 0 && looks >= healthy_after_) {
      (*project)["status"] = "ACTIVE_HEALTHY";
    }
    return Reply::json(200, *project);
  }
  if (tail == "/api-keys") {
    auto& keys = api_keys_[ref];
    if (!keys.is_array()) keys = nlohmann::json::array();
    if (request.method == "GET") return Reply::json(200, keys);
    if (request.method == "POST") {
      const auto body = request.json();
      if (!body.is_object() || !body["type"].is_string() || !body["name"].is_string()) {
        return Reply::json(400, {{"message", "type and name are required"}});
      }
      const std::string type = body["type"];
      const std::string key = (type == "secret" ? "sb_secret_" : "sb_publishable_") + ref + std::to_string(keys.size());
      keys.push_back({{"type", type}, {"name", body["name"]}, {"api_key", key}});
      return Reply::json(201, keys.back());
    }
  }
  return Reply::json(404, {{"message", "Not found"}});
}

void ManagementApiDouble::accept_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  tokens_.insert(token);
}

void ManagementApiDouble::set_organizations(nlohmann::json organizations) {
  std::lock_guard lock(mutex_);
  organizations_ = std::move(organizations);
}

void ManagementApiDouble::set_projects(nlohmann::json projects) {
  std::lock_guard lock(mutex_);
  projects_ = std::move(projects);
}

void ManagementApiDouble::on_sql(const std::string& ref, std::function<Reply(const std::string& query)> handler) {
  std::string path = "/v1/projects/";
  path += ref;
  path += "/database/query";
  server_.on("POST", path, guarded([handler = std::move(handler)](const RecordedRequest& request) {
               const auto body = request.json();
               const std::string query = body.is_object() ? body.value("query", "") : "";
               return handler(query);
             }));
}

bool ManagementApiDouble::authorised(const RecordedRequest& request) const {
  std::lock_guard lock(mutex_);
  return tokens_.empty() || tokens_.contains(request.bearer());
}

Handler ManagementApiDouble::guarded(std::function<Reply(const RecordedRequest&)> handler) {
  return [this, handler = std::move(handler)](const RecordedRequest& request) {
    if (!authorised(request)) return Reply::json(401, {{"message", "Unauthorized"}});
    return handler(request);
  };
}

}  // namespace corvane::doubles
