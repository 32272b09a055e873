/*
 * Implements the broker and Management API doubles' HTTP behaviour, plus a multipart/form-data
 * parser that the deploy route uses. Each constructor registers handlers on the double's
 * HttpsServer. Those handlers and the test-side setters share the double's state under one mutex.
 * The Management API double wraps its registered handlers in guarded(), so the bearer check runs
 * before any route logic. Paths under /v1/projects/<ref>/ fall through to project_route, which
 * dispatches database queries, function deployments and auth configuration before taking the lock,
 * so slow SQL and the deployment callback run unlocked.
 */
#include "service_doubles.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace corvane::doubles {
namespace {

// Lowercases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Strips only spaces and tabs, not CR or LF; an all-blank or empty input gives "".
std::string trim(std::string_view text) {
  const auto start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return "";
  const auto end = text.find_last_not_of(" \t");
  return std::string(text.substr(start, end - start + 1));
}

// Header parameters after the first ";": name=token or name="quoted\"string".
// nullopt when a quoted string does not end.
std::optional<std::map<std::string, std::string>> header_parameters(std::string_view value) {
  std::map<std::string, std::string> out;
  // Scanning starts at the first ";", so the leading media type is skipped; a value without ";"
  // yields an empty map.
  std::size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;  // past ";"
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    const auto equals = value.find('=', i);
    // A parameter with no "=" ends the scan; the parameters read so far are still returned rather
    // than failing.
    if (equals == std::string_view::npos) break;
    const std::string name = lower(trim(value.substr(i, equals - i)));
    std::string parameter;
    i = equals + 1;
    // Quoted form: a backslash takes the next byte literally, so name="a\"b" yields a"b; a
    // backslash as the very last byte is kept as an ordinary byte.
    if (i < value.size() && value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < value.size()) {
        const char c = value[i++];
        if (c == '\\' && i < value.size()) {
          parameter += value[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          parameter += c;
        }
      }
      if (!closed) return std::nullopt;
      // Anything between the closing quote and the next ";" is ignored.
      i = value.find(';', i);
    } else {
      const auto end = value.find(';', i);
      parameter = trim(value.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
      // end is npos after the last token, which ends the outer loop.
      i = end;
    }
    // A repeated parameter name keeps its last value.
    out[name] = parameter;
  }
  return out;
}

// For example, "Multipart/Form-Data; boundary=x" gives "multipart/form-data".
std::string media_type(std::string_view value) { return lower(trim(value.substr(0, value.find(';')))); }

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only "%" followed by two hex digits is decoded; a lone or malformed "%" is kept as is, and
    // "+" becomes a space.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// The value of one query parameter ("" when absent).
std::string query_parameter(const std::string& query, const std::string& name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    // Clamping end to the size lets the last pair be read; start then becomes size + 1 and the
    // loop stops.
    const auto end = std::min(query.find('&', start), query.size());
    const std::string_view pair(query.data() + start, end - start);
    const auto equals = pair.find('=');
    // Names are decoded before comparing, and the first matching pair wins; a pair without "=",
    // like "slug", gives "".
    if (percent_decoded(pair.substr(0, equals)) == name) {
      return equals == std::string_view::npos ? "" : percent_decoded(pair.substr(equals + 1));
    }
    start = end + 1;
  }
  return "";
}

// A function name: a letter, then letters, digits, "_" and "-".
bool is_function_slug(const std::string& slug) {
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
  // For example, "hello-world_2" passes, while "2fast" and "a.b" do not.
  return !slug.empty() && std::isalpha(static_cast<unsigned char>(slug[0])) && std::ranges::all_of(slug, word);
}

// A string member of a JSON object; "" when absent or of another kind.
std::string string_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  // Wrong-typed members read as "" instead of throwing, so callers need to test only for empty.
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::vector<FormPart>> parse_form_data(const std::string& content_type, const std::string& body) {
  if (media_type(content_type) != "multipart/form-data") return std::nullopt;
  const auto parameters = header_parameters(content_type);
  if (!parameters || !parameters->contains("boundary")) return std::nullopt;
  const std::string boundary = parameters->at("boundary");
  // An empty boundary, or one longer than 70 characters, rejects the whole body.
  if (boundary.empty() || boundary.size() > 70) return std::nullopt;
  const std::string delimiter = "--" + boundary;
  // Inside the body every delimiter is preceded by CRLF, and that CRLF belongs to the delimiter,
  // so each part's data ends just before it.
  const std::string inner_delimiter = "\r\n" + delimiter;

  // The first delimiter opens the body or ends a preamble line.
  std::size_t pos;
  // Either the body opens with the delimiter, or a preamble runs up to the first CRLF-preceded
  // delimiter.
  if (body.compare(0, delimiter.size(), delimiter) == 0) {
    pos = delimiter.size();
  } else {
    pos = body.find(inner_delimiter);
    if (pos == std::string::npos) return std::nullopt;
    pos += inner_delimiter.size();
  }
  std::vector<FormPart> parts;
  while (true) {
    // "--" right after a delimiter marks the close delimiter; anything after it is ignored, and
    // the parts read so far are the result.
    if (body.compare(pos, 2, "--") == 0) return parts;  // the close delimiter
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.compare(pos, 2, "\r\n") != 0) return std::nullopt;
    pos += 2;
    std::size_t content_start;
    std::string head;
    if (body.compare(pos, 2, "\r\n") == 0) {
      content_start = pos + 2;  // a part without headers
    } else {
      const auto head_end = body.find("\r\n\r\n", pos);
      if (head_end == std::string::npos) return std::nullopt;
      head = body.substr(pos, head_end - pos);
      content_start = head_end + 4;
    }
    // Example: "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nhi\r\n--b--" gives one
    // part "x" with data "hi".
    const auto content_end = body.find(inner_delimiter, content_start);
    if (content_end == std::string::npos) return std::nullopt;

    FormPart part;
    bool form_data = false;
    std::size_t line_start = 0;
    // Using <= also visits the last line, which has no trailing CRLF; lines without a colon,
    // including an empty head, are skipped.
    while (line_start <= head.size()) {
      const auto line_end = std::min(head.find("\r\n", line_start), head.size());
      const std::string_view line(head.data() + line_start, line_end - line_start);
      line_start = line_end + 2;
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string name = lower(trim(line.substr(0, colon)));
      const std::string_view value = line.substr(colon + 1);
      if (name == "content-disposition") {
        const auto disposition = header_parameters(value);
        // A disposition other than form-data, or one without a name, rejects the entire body, not
        // just this part.
        if (media_type(value) != "form-data" || !disposition || !disposition->contains("name")) return std::nullopt;
        form_data = true;
        part.name = disposition->at("name");
        // file_name stays nullopt when no filename parameter is given; filename="" sets it to an
        // empty string.
        if (disposition->contains("filename")) part.file_name = disposition->at("filename");
      } else if (name == "content-type") {
        // The part's content type is kept as sent, trimmed but not lowercased.
        part.content_type = trim(value);
      }
    }
    if (!form_data) return std::nullopt;
    part.data = body.substr(content_start, content_end - content_start);
    parts.push_back(std::move(part));
    // This jumps past CRLF and the delimiter, so the next pass checks for "--" (end) or CRLF
    // (another part).
    pos = content_end + inner_delimiter.size();
  }
}

BrokerDouble::BrokerDouble(std::string exchange_path, std::string revoke_path)
    : exchange_path_(std::move(exchange_path)), revoke_path_(std::move(revoke_path)) {
  // Any JSON object carrying grantType is accepted, whatever its value; only successful answers
  // advance the counter.
  server_.on("POST", exchange_path_, [this](const RecordedRequest& request) {
    const auto body = request.json();
    if (!body.is_object() || !body.contains("grantType")) return Reply::json(400, {{"error", {{"code", "BAD_REQUEST"}}}});
    std::lock_guard lock(mutex_);
    // One counter serves both grants: an exchange then a refresh get access-1/refresh-1 and then
    // access-2/refresh-2.
    ++issued_;
    return Reply::json(200, {{"ok", true},
                             {"expiresIn", expires_in_},
                             {"accessToken", std::string("access-") + std::to_string(issued_)},
                             {"refreshToken", std::string("refresh-") + std::to_string(issued_)}});
  });
  // Revocation always answers the same fixed reply, whatever the body.
  server_.on("POST", revoke_path_, Reply::json(200, {{"ok", true}}));
}

// Only answers issued after this call carry the new expiry.
void BrokerDouble::set_expires_in(long long seconds) {
  std::lock_guard lock(mutex_);
  expires_in_ = seconds;
}

namespace {
// Requests whose body is not an object, or has a different grantType, are left out; the
// 400-answered requests with no grantType are therefore in neither list.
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
  // Exchanges and refreshes arrive on the same path and are told apart only by grantType.
  return with_grant(server_.requests_to("POST", exchange_path_), "authorization_code");
}

std::vector<RecordedRequest> BrokerDouble::refreshes() const {
  return with_grant(server_.requests_to("POST", exchange_path_), "refresh_token");
}

ManagementApiDouble::ManagementApiDouble() {
  // Listing, creation and the fallback are all wrapped in guarded, so an unaccepted token gets 401
  // before any state is read.
  server_.on("GET", "/v1/organizations", guarded([this](const RecordedRequest&) {
               std::lock_guard lock(mutex_);
               // The arrays are answered as last set or as grown by create_project.
               return Reply::json(200, organizations_);
             }));
  server_.on("GET", "/v1/projects", guarded([this](const RecordedRequest&) {
               std::lock_guard lock(mutex_);
               return Reply::json(200, projects_);
             }));
  server_.on("POST", "/v1/projects", guarded([this](const RecordedRequest& request) { return create_project(request); }));
  server_.fallback(guarded([this](const RecordedRequest& request) { return project_route(request); }));
}

// project_route compares this against a per-ref GET counter: 2 flips on the second GET, 0 or 1 on
// the first, and a negative value never flips.
void ManagementApiDouble::set_healthy_after(int looks) {
  std::lock_guard lock(mutex_);
  healthy_after_ = looks;
}

void ManagementApiDouble::set_project_status(const std::string& ref, const std::string& status) {
  std::lock_guard lock(mutex_);
  // Every entry with this ref is changed; an unknown ref changes nothing.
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
  // An unknown ref reads as an empty array rather than an error.
  return it == api_keys_.end() ? nlohmann::json::array() : it->second;
}

Reply ManagementApiDouble::create_project(const RecordedRequest& request) {
  const auto body = request.json();
  // Fields are only checked for presence, not type; region is optional and defaults to "".
  if (!body.is_object() || !body.contains("name") || !body.contains("organization_slug") || !body.contains("db_pass")) {
    return Reply::json(400, {{"message", "name, organization_slug and db_pass are required"}});
  }
  std::lock_guard lock(mutex_);
  ++created_;
  // Refs are padded with "x" to 20 characters; the third creation gives "proj3xxxxxxxxxxxxxxx".
  std::string ref = "proj" + std::to_string(created_);
  ref += std::string(20 - ref.size(), 'x');
  // The project is stored before the lost-answer check, so it exists even when the client never
  // learns its ref.
  projects_.push_back({{"id", ref},
                       {"ref", ref},
                       {"name", body["name"]},
                       {"organization_slug", body["organization_slug"]},
                       {"region", body.value("region", "")},
                       {"status", "COMING_UP"}});
  // This resets any keys set earlier for the same ref.
  api_keys_[ref] = nlohmann::json::array();
  if (lose_next_creation_) {
    lose_next_creation_ = false;
    // A declared length the body never reaches: the client sees the transfer break off.
    Reply broken = Reply::text(201, "{\"ref\":");
    // Only the JSON prefix "{\"ref\":" is sent while 4096 bytes are declared, so the client sees a
    // truncated response.
    broken.with_header("Content-Length", "4096");
    broken.close_delimited = true;
    return broken;
  }
  return Reply::json(201, {{"id", ref}, {"ref", ref}, {"name", body["name"]}, {"status", "COMING_UP"}});
}

Reply ManagementApiDouble::project_route(const RecordedRequest& request) {
  static const std::string prefix = "/v1/projects/";
  // This catches every route not registered explicitly; anything outside /v1/projects/ answers
  // 404.
  if (request.path.rfind(prefix, 0) != 0) return Reply::json(404, {{"message", "Not found"}});
  std::string rest = request.path.substr(prefix.size());
  const auto slash = rest.find('/');
  const std::string ref = rest.substr(0, slash);
  // For example, "/v1/projects/abc/api-keys" gives ref "abc" and tail "/api-keys", while
  // "/v1/projects/abc" gives an empty tail.
  const std::string tail = slash == std::string::npos ? "" : rest.substr(slash);
  // These run without the lock held: SQL takes its time, and a deployment
  // calls the test's callback.
  if (tail == "/database/query" && request.method == "POST") return database_query(ref, request);
  if (tail == "/functions/deploy" && request.method == "POST") return deploy_function(ref, request);
  // Every method on /config/auth goes there; methods other than GET and PATCH get 404 from that
  // route.
  if (tail == "/config/auth") return auth_config_route(ref, request);
  std::lock_guard lock(mutex_);
  nlohmann::json* project = nullptr;
  for (auto& entry : projects_) {
    // If several entries share the ref, the last one is used.
    if (entry.value("ref", "") == ref) project = &entry;
  }
  if (project == nullptr) return Reply::json(404, {{"message", "Project not found"}});

  if (tail.empty() && request.method == "GET") {
    // Every GET counts, and only a COMING_UP status is promoted, so a status set by
    // set_project_status to something else stays.
    const int looks = ++looks_[ref];
    if ((*project)["status"] == "COMING_UP" && healthy_after_ >= 0 && looks >= healthy_after_) {
      (*project)["status"] = "ACTIVE_HEALTHY";
    }
    return Reply::json(200, *project);
  }
  if (tail == "/api-keys") {
    // operator[] creates the list for projects supplied by set_projects whose keys were never set.
    auto& keys = api_keys_[ref];
    if (!keys.is_array()) keys = nlohmann::json::array();
    if (request.method == "GET") return Reply::json(200, keys);
    if (request.method == "POST") {
      const auto body = request.json();
      if (!body.is_object() || !body["type"].is_string() || !body["name"].is_string()) {
        return Reply::json(400, {{"message", "type and name are required"}});
      }
      const std::string type = body["type"];
      // Any type other than "secret" gets the publishable prefix, and the suffix is the list
      // length before the push: the first key of ref R ends in "R0".
      const std::string key = (type == "secret" ? "sb_secret_" : "sb_publishable_") + ref + std::to_string(keys.size());
      keys.push_back({{"type", type}, {"name", body["name"]}, {"api_key", key}});
      return Reply::json(201, keys.back());
    }
  }
  // Other methods on /api-keys, and unknown tails, end here.
  return Reply::json(404, {{"message", "Not found"}});
}

bool ManagementApiDouble::has_project(const std::string& ref) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(projects_, [&](const nlohmann::json& p) { return p.value("ref", "") == ref; });
}

void ManagementApiDouble::use_database(PostgresDatabase& database) {
  std::lock_guard lock(mutex_);
  // Only the address is kept; the caller still owns the database, and it must outlive every query
  // routed to it.
  database_ = &database;
}

Reply ManagementApiDouble::database_query(const std::string& ref, const RecordedRequest& request) {
  if (!has_project(ref)) return Reply::json(404, {{"message", "Project not found"}});
  PostgresDatabase* database;
  {
    std::lock_guard lock(mutex_);
    // The pointer is copied under the lock and used after release, so the SQL itself runs
    // unlocked.
    database = database_;
  }
  // Without a database, the route answers like an unknown path.
  if (database == nullptr) return Reply::json(404, {{"message", "Not found"}});
  const auto body = request.json();
  if (!body.is_object() || !body.contains("query") || !body["query"].is_string()) {
    return Reply::json(400, {{"message", "query must be a string"}});
  }
  const auto outcome = database->run(body["query"].get<std::string>());
  if (!outcome.ok) {
    // Keeps the two spaces after "ERROR:"; with sqlstate 42P01 the message reads "Failed to run
    // sql query: ERROR:  42P01: <message>\n".
    const std::string message = "Failed to run sql query: ERROR:  " + outcome.sqlstate + ": " + outcome.message + "\n";
    return Reply::json(400, {{"message", message}});
  }
  // Success answers 201 with the rows of the last statement only.
  return Reply::json(201, outcome.rows);
}

// A fresh project's settings: the opposite of what set-up wants wherever it
// matters, beside keys set-up leaves alone.
nlohmann::json ManagementApiDouble::default_auth_config() {
  // A new object is built on each call, so changing one project's configuration never affects
  // another's defaults.
  return {{"site_url", "http://localhost:3000"},
          {"uri_allow_list", ""},
          {"disable_signup", false},
          {"external_email_enabled", true},
          {"external_phone_enabled", false},
          {"external_anonymous_users_enabled", false},
          {"jwt_exp", 3600},
          {"password_min_length", 6},
          {"password_required_characters", ""},
          {"refresh_token_rotation_enabled", true},
          {"security_refresh_token_reuse_interval", 10},
          {"hook_custom_access_token_enabled", false},
          {"hook_custom_access_token_uri", nullptr},
          {"mfa_totp_enroll_enabled", false},
          {"mfa_totp_verify_enabled", false},
          {"mfa_phone_enroll_enabled", false},
          {"mfa_phone_verify_enabled", false},
          {"mailer_autoconfirm", false},
          {"smtp_admin_email", nullptr},
          {"rate_limit_email_sent", 2}};
}

void ManagementApiDouble::set_auth_config(const std::string& ref, nlohmann::json config) {
  std::lock_guard lock(mutex_);
  auth_configs_[ref] = std::move(config);
  // Setting a configuration also cancels any pending lag, so the next GET answers it; the old
  // snapshot stays but is never served again.
  stale_gets_left_.erase(ref);
}

nlohmann::json ManagementApiDouble::auth_config(const std::string& ref) const {
  std::lock_guard lock(mutex_);
  const auto it = auth_configs_.find(ref);
  // A project that was never touched reads as the defaults without storing them; the current state
  // is returned, never the stale snapshot.
  return it == auth_configs_.end() ? default_auth_config() : it->second;
}

std::vector<RecordedRequest> ManagementApiDouble::auth_patches(const std::string& ref) const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_.requests()) {
    if (request.method != "PATCH" || !request.path.starts_with("/v1/projects/") || !request.path.ends_with("/config/auth")) {
      continue;
    }
    // An empty ref matches every project's /config/auth PATCH; otherwise the whole path must match
    // exactly.
    if (ref.empty() || request.path == "/v1/projects/" + ref + "/config/auth") out.push_back(std::move(request));
  }
  return out;
}

void ManagementApiDouble::set_auth_config_lag(int gets) {
  std::lock_guard lock(mutex_);
  // A negative lag counts as 0, meaning no lag.
  auth_config_lag_ = std::max(gets, 0);
}

void ManagementApiDouble::ignore_auth_patches(bool ignore) {
  std::lock_guard lock(mutex_);
  ignore_auth_patches_ = ignore;
}

Reply ManagementApiDouble::auth_config_route(const std::string& ref, const RecordedRequest& request) {
  if (!has_project(ref)) return Reply::json(404, {{"message", "Project not found"}});
  std::lock_guard lock(mutex_);
  // The first access of any kind seeds the defaults, so a PATCH merges into them.
  auto [entry, fresh] = auth_configs_.try_emplace(ref);
  if (fresh) entry->second = default_auth_config();
  nlohmann::json& config = entry->second;
  if (request.method == "GET") {
    // With lag 2: PATCH, then two GETs answer the old state, and the third answers the new one.
    if (auto left = stale_gets_left_.find(ref); left != stale_gets_left_.end() && left->second > 0) {
      --left->second;
      return Reply::json(200, stale_auth_configs_[ref]);
    }
    return Reply::json(200, config);
  }
  if (request.method == "PATCH") {
    const auto body = request.json();
    if (!body.is_object()) return Reply::json(400, {{"message", "The body must be a JSON object"}});
    // The body is still checked for being an object, but nothing is merged and no lag starts.
    if (ignore_auth_patches_) return Reply::json(200, config);
    if (auth_config_lag_ > 0) {
      // Consecutive patches inside the lag keep showing the oldest state.
      if (stale_gets_left_[ref] == 0) stale_auth_configs_[ref] = config;
      stale_gets_left_[ref] = auth_config_lag_;
    }
    // Top-level keys of the body overwrite those in the stored object; a nested object in the body
    // replaces the stored one whole.
    config.update(body);
    return Reply::json(200, config);
  }
  return Reply::json(404, {{"message", "Not found"}});
}

Reply ManagementApiDouble::deploy_function(const std::string& ref, const RecordedRequest& request) {
  if (!has_project(ref)) return Reply::json(404, {{"message", "Project not found"}});
  // Checks run in order (project, slug, form, metadata, files, entry point), and the first failure
  // decides the 400 message.
  const std::string slug = query_parameter(request.query, "slug");
  if (!is_function_slug(slug)) return Reply::json(400, {{"message", "slug must be a function name"}});
  const auto parts = parse_form_data(request.header("content-type"), request.body);
  if (!parts) return Reply::json(400, {{"message", "The body must be multipart/form-data"}});

  FunctionDeployment deployment;
  deployment.ref = ref;
  deployment.slug = slug;
  for (const auto& part : *parts) {
    // Parsing without exceptions turns invalid JSON into a discarded value, which fails the object
    // check below; with several metadata parts the last one wins.
    if (part.name == "metadata") deployment.metadata = nlohmann::json::parse(part.data, nullptr, false);
    // File parts keep their order; parts with any other name are ignored.
    if (part.name == "file") deployment.files.push_back(part);
  }
  if (!deployment.metadata.is_object()) return Reply::json(400, {{"message", "metadata must be a JSON object"}});
  if (deployment.files.empty()) return Reply::json(400, {{"message", "At least one file is required"}});
  const std::string entrypoint = string_member(deployment.metadata, "entrypoint_path");
  if (entrypoint.empty()) return Reply::json(400, {{"message", "metadata.entrypoint_path is required"}});
  // The first matching file wins; a part without a filename never matches, since nullopt compares
  // unequal to any string.
  const auto entry_file =
      std::ranges::find_if(deployment.files, [&](const FormPart& file) { return file.file_name == entrypoint; });
  if (entry_file == deployment.files.end()) {
    return Reply::json(400, {{"message", "Entrypoint path does not exist - " + entrypoint}});
  }
  deployment.file_name = entrypoint;
  deployment.file_content_type = entry_file->content_type;
  deployment.file = entry_file->data;
  std::string name = string_member(deployment.metadata, "name");
  // A missing or empty metadata name falls back to the slug.
  if (name.empty()) name = slug;

  nlohmann::json answer;
  std::function<void(const std::string&, const std::string&)> callback;
  {
    std::lock_guard lock(mutex_);
    // The version counts earlier deployments of the same ref and slug, so a third deployment of
    // one function answers version 3.
    const auto version = 1 + std::ranges::count_if(
                                 deployments_, [&](const FunctionDeployment& d) { return d.ref == ref && d.slug == slug; });
    char id[40];
    // The last group counts deployments across all projects, zero-padded to 12 digits: the first
    // deployment ends in 000000000001.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zu", deployments_.size() + 1);
    answer = {{"id", id}, {"slug", slug}, {"name", name}, {"version", version}, {"status", "ACTIVE"}};
    deployments_.push_back(std::move(deployment));
    callback = on_deployed_;
  }
  // The callback is copied under the lock and run after release, so it may call back into the
  // double without deadlocking on its non-recursive mutex.
  if (callback) callback(ref, slug);
  return Reply::json(201, answer);
}

std::vector<FunctionDeployment> ManagementApiDouble::deployments() const {
  std::lock_guard lock(mutex_);
  return deployments_;
}

void ManagementApiDouble::on_deployed(std::function<void(const std::string& ref, const std::string& slug)> callback) {
  std::lock_guard lock(mutex_);
  on_deployed_ = std::move(callback);
}

void ManagementApiDouble::accept_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  // Once any token has been added, requests bearing any other token get 401.
  tokens_.insert(token);
}

void ManagementApiDouble::set_organizations(nlohmann::json organizations) {
  std::lock_guard lock(mutex_);
  organizations_ = std::move(organizations);
}

void ManagementApiDouble::set_projects(nlohmann::json projects) {
  std::lock_guard lock(mutex_);
  // Replaces the whole list, including created projects; look counts, keys and auth configurations
  // kept per ref are left as they are.
  projects_ = std::move(projects);
}

void ManagementApiDouble::on_sql(const std::string& ref, std::function<Reply(const std::string& query)> handler) {
  std::string path = "/v1/projects/";
  path += ref;
  path += "/database/query";
  server_.on("POST", path, guarded([handler = std::move(handler)](const RecordedRequest& request) {
               const auto body = request.json();
               // A body that is not an object, or has no query, hands the handler "".
               const std::string query = body.is_object() ? body.value("query", "") : "";
               return handler(query);
             }));
}

bool ManagementApiDouble::authorised(const RecordedRequest& request) const {
  std::lock_guard lock(mutex_);
  // With no tokens accepted, every request passes, including one without a bearer token.
  return tokens_.empty() || tokens_.contains(request.bearer());
}

Handler ManagementApiDouble::guarded(std::function<Reply(const RecordedRequest&)> handler) {
  // The lambda captures this, which holds only because server_ is declared last and so is
  // destroyed before the state its handlers read.
  return [this, handler = std::move(handler)](const RecordedRequest& request) {
    if (!authorised(request)) return Reply::json(401, {{"message", "Unauthorized"}});
    return handler(request);
  };
}

}  // namespace corvane::doubles
