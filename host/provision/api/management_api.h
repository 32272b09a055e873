// The Supabase Management API as provisioning uses it: one call shape (base +
// path, bearer = the current token, 30 s), the status rules, and the reading
// of the organisation and project lists.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_error.h"
#include "bridge/registry.h"
#include "common/secure_bytes.h"
#include "provision/http/http.h"

namespace corvane::provision {

struct Organization {
  std::string slug;
  std::string name;
};

struct Project {
  std::string ref;
  std::string name;
  std::string status;  // 1..40 of A-Z and "_", else "UNKNOWN"
  std::optional<std::string> organization;  // organization_slug, else organization_id
};

// 1..63 lowercase letters or digits.
bool is_project_ref(std::string_view text);

// A list entry's text: trimmed, non-empty, at most max_chars characters and
// free of control characters (C0, DEL, C1); nullopt otherwise.
std::optional<std::string> entry_text(const bridge::Json* value, std::size_t max_chars);

// Entries without a usable slug are skipped.
std::vector<Organization> parse_organizations(const bridge::Json& array);
// Entries without a valid ref, and projects with status "REMOVED", are left out.
std::vector<Project> parse_projects(const bridge::Json& array);

// The status rules of Management API answers: 2xx passes; 401 is
// SUPABASE_ACCESS_NEEDED; anything else SUPABASE_REFUSED.
Result<void> check_status(const HttpResponse& response);

// GET /v1/organizations with the given token: 200 with a JSON array gives the
// list; any other answer SUPABASE_REFUSED; transport errors pass.
Result<std::vector<Organization>> list_organizations(HttpClient& client, std::string_view base,
                                                     const SecureString& token);

bridge::Json organizations_json(const std::vector<Organization>& organizations);
bridge::Json projects_json(const std::vector<Project>& projects);

// Gives the current token, refreshing it first when needed.
using TokenSource = std::function<Result<SecureString>()>;

class ManagementApi {
 public:
  ManagementApi(HttpClient& client, std::string base, TokenSource token)
      : client_(client), base_(std::move(base)), token_(std::move(token)) {}

  HttpClient& client() { return client_; }
  const std::string& base() const { return base_; }

  // Gets the current token and sends base + path with it. The answer's status
  // is the caller's to judge (check_status applies the usual rules).
  Result<HttpResponse> call(std::string_view method, std::string_view path,
                            std::optional<bridge::Json> body = std::nullopt,
                            std::chrono::milliseconds timeout = kDefaultTimeout);
  // The same with a multipart/form-data body (function deployment).
  Result<HttpResponse> call_multipart(std::string_view path, std::vector<MultipartPart> parts,
                                      std::chrono::milliseconds timeout);

  // GET /v1/projects under the status rules; the body must be a JSON array.
  Result<std::vector<Project>> projects();
  // GET /v1/organizations with the current token under the status rules.
  Result<std::vector<Organization>> organizations();

 private:
  Result<HttpResponse> send(HttpRequest request);

  HttpClient& client_;
  std::string base_;
  TokenSource token_;
};

}  // namespace corvane::provision
