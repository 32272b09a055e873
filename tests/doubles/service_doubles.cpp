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
