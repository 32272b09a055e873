/*
 * Reads the Management API's organisation and project lists and turns them into bounded, checked
 * records. The free functions trim and measure entry text with a small UTF-8 decoder and drop
 * entries that lack a usable key. ManagementApi sends every request through send, which asks the
 * TokenSource for the token on each call. list_organizations takes a token directly instead, so a
 * token can be tried before it is stored. check_status holds the status rules that projects and
 * organizations apply before they require an array body.
 */
#include "provision/api/management_api.h"

#include <cstdint>

namespace corvane::provision {
namespace {

using bridge::ErrorCode;
using bridge::fail;
using bridge::Json;

// These limits are counted in code points by entry_text.
constexpr std::size_t kMaxSlugChars = 128;
constexpr std::size_t kMaxNameChars = 256;
constexpr std::size_t kMaxStatusChars = 40;

// Decodes one UTF-8 code point at text[i] (the text is valid UTF-8: it came
// out of the JSON parser) and advances i.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  int extra = 0;
  char32_t cp = b0;
  if (b0 >= 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
  } else if (b0 >= 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
  }
  ++i;
  for (int k = 0; k < extra && i < text.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return cp;
}

bool is_white_space(char32_t c) {
  // The listed code points match Unicode's White_Space property.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// C0 controls, DEL, and C1 controls.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The result is a view into text, so entry_text copies it before the JSON value can go away.
std::string_view trim_unicode(std::string_view text) {
  // Leading white space.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_white_space(next_code_point(text, next))) break;
    start = next;
  }
  // Trailing white space: walk forward, remembering where the last non-space ended.
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    if (!is_white_space(c)) end = i;
  }
  return text.substr(start, end - start);
}

// Checked byte by byte: 1..40 of ASCII A-Z or '_'.
bool valid_status(std::string_view status) {
  if (status.empty() || status.size() > kMaxStatusChars) return false;
  for (const char c : status) {
    if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
  }
  return true;
}

}  // namespace

bool is_project_ref(std::string_view text) {
  // Lowercase letters and digits only, so "Abc" and a 64-character ref both fail.
  if (text.empty() || text.size() > 63) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::optional<std::string> entry_text(const Json* value, std::size_t max_chars) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  // Trimming comes first, so surrounding white space counts against neither the emptiness check
  // nor the limit.
  const std::string_view text = trim_unicode(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size();) {
    // A control character anywhere rejects the whole text. Each code point counts once, so "é"
    // counts as 1 although it is 2 bytes.
    if (is_control(next_code_point(text, i))) return std::nullopt;
    ++chars;
  }
  if (chars > max_chars) return std::nullopt;
  return std::string(text);
}

namespace {
const Json* member(const Json& object, const char* key) {
  // Returns null for a non-object entry or a missing key, and entry_text treats null as absent.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
}  // namespace

std::vector<Organization> parse_organizations(const Json& array) {
  std::vector<Organization> out;
  // A body that is not an array gives an empty list, not an error.
  if (!array.is_array()) return out;
  for (const auto& entry : array) {
    auto slug = entry_text(member(entry, "slug"), kMaxSlugChars);
    // The id is used when slug is missing or unusable, and the name falls back to the slug.
    if (!slug) slug = entry_text(member(entry, "id"), kMaxSlugChars);
    if (!slug) continue;
    auto name = entry_text(member(entry, "name"), kMaxNameChars);
    out.push_back({*slug, name ? *name : *slug});
  }
  return out;
}

std::vector<Project> parse_projects(const Json& array) {
  std::vector<Project> out;
  if (!array.is_array()) return out;
  for (const auto& entry : array) {
    // The 63 cap matches is_project_ref, which then also checks the characters.
    const auto ref = entry_text(member(entry, "ref"), 63);
    if (!ref || !is_project_ref(*ref)) continue;
    const auto name = entry_text(member(entry, "name"), kMaxNameChars);
    const auto status = entry_text(member(entry, "status"), kMaxStatusChars);
    // A status that fails valid_status becomes "UNKNOWN".
    Project project{*ref, name ? *name : *ref, status && valid_status(*status) ? *status : "UNKNOWN", std::nullopt};
    // Checked after trimming and normalising, so " REMOVED " is dropped as well.
    if (project.status == "REMOVED") continue;
    project.organization = entry_text(member(entry, "organization_slug"), kMaxSlugChars);
    if (!project.organization) project.organization = entry_text(member(entry, "organization_id"), kMaxSlugChars);
    out.push_back(std::move(project));
  }
  return out;
}

Result<void> check_status(const HttpResponse& response) {
  if (response.success()) return {};
  if (response.status == 401) return fail(ErrorCode::SupabaseAccessNeeded);
  return fail(ErrorCode::SupabaseRefused);
}

Result<std::vector<Organization>> list_organizations(HttpClient& client, std::string_view base,
                                                     const SecureString& token) {
  HttpRequest request;
  request.url = std::string(base) + "/v1/organizations";
  request.bearer = token;
  auto response = client.send(request);
  if (!response) return fail(response.error());
  // Stricter than check_status: only status 200 passes, and 401 is SupabaseRefused here, not
  // SupabaseAccessNeeded.
  if (response->status != 200 || !response->json.is_array()) return fail(ErrorCode::SupabaseRefused);
  return parse_organizations(response->json);
}

Json organizations_json(const std::vector<Organization>& organizations) {
  Json list = Json::array();
  for (const auto& o : organizations) {
    Json entry = Json::object();
    entry["slug"] = o.slug;
    entry["name"] = o.name;
    list.push_back(std::move(entry));
  }
  return list;
}

Json projects_json(const std::vector<Project>& projects) {
  Json list = Json::array();
  for (const auto& p : projects) {
    Json entry = Json::object();
    entry["ref"] = p.ref;
    entry["name"] = p.name;
    entry["status"] = p.status;
    list.push_back(std::move(entry));
  }
  return list;
}

Result<HttpResponse> ManagementApi::send(HttpRequest request) {
  // The token is fetched for every request. If the source fails, nothing is sent and its error is
  // returned.
  auto token = token_();
  if (!token) return fail(token.error());
  request.bearer = std::move(*token);
  return client_.send(request);
}

Result<HttpResponse> ManagementApi::call(std::string_view method, std::string_view path, std::optional<Json> body,
                                         std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = base_ + std::string(path);
  request.timeout = timeout;
  request.json_body = std::move(body);
  return send(std::move(request));
}

Result<HttpResponse> ManagementApi::call_multipart(std::string_view path, std::vector<MultipartPart> parts,
                                                   std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.method = "POST";
  request.url = base_ + std::string(path);
  request.timeout = timeout;
  request.multipart = std::move(parts);
  return send(std::move(request));
}

Result<std::vector<Project>> ManagementApi::projects() {
  auto response = call("GET", "/v1/projects");
  if (!response) return fail(response.error());
  // Status goes before shape, so a 401 is SupabaseAccessNeeded even when its body is not an array.
  if (auto ok = check_status(*response); !ok) return fail(ok.error());
  if (!response->json.is_array()) return fail(ErrorCode::SupabaseRefused);
  return parse_projects(response->json);
}

Result<std::vector<Organization>> ManagementApi::organizations() {
  auto response = call("GET", "/v1/organizations");
  if (!response) return fail(response.error());
  if (auto ok = check_status(*response); !ok) return fail(ok.error());
  if (!response->json.is_array()) return fail(ErrorCode::SupabaseRefused);
  return parse_organizations(response->json);
}

}  // namespace corvane::provision
