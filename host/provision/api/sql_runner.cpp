/*
 * Runs SQL on a project's database and maps the answers to host results. A 2xx body must be an
 * array of objects and is returned whole. CloudSqlRunner goes through ManagementApi::call, so its
 * bearer comes from the TokenSource. SelfHostedSqlRunner sends the service key itself and judges
 * more statuses. On failure, both look for a five-character database error code and pass it with
 * the message to database_error, which singles out one case.
 */
#include "provision/api/sql_runner.h"

#include <cctype>

#include "provision/secret_json.h"

namespace corvane::provision {
namespace {

using bridge::CommandError;
using bridge::ErrorCode;
using bridge::fail;
using bridge::Json;

// Digits and uppercase letters, as in "22023" or "P0001".
bool code_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

bool is_code(std::string_view text) {
  if (text.size() != 5) return false;
  for (const char c : text) {
    if (!code_char(c)) return false;
  }
  return true;
}

// The rows of a 2xx answer: a JSON array of objects.
Result<Json> rows_of(const HttpResponse& response) {
  // Any element that is not an object rejects the whole answer.
  if (!response.json.is_array()) return fail(ErrorCode::SupabaseRefused);
  for (const auto& row : response.json) {
    if (!row.is_object()) return fail(ErrorCode::SupabaseRefused);
  }
  return response.json;
}

// The JSON `message` string of an object body, else the body text.
std::string message_of(const HttpResponse& response) {
  const Json* message = response.member("message");
  if (message != nullptr && message->is_string()) return message->get<std::string>();
  return response.body;
}

// Case-insensitive "basic" followed by the end of the text or white space. "Basic realm=x"
// matches; "Basically" does not.
bool starts_with_basic(std::string_view text) {
  constexpr std::string_view kBasic = "basic";
  if (text.size() < kBasic.size()) return false;
  for (std::size_t i = 0; i < kBasic.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kBasic[i]) return false;
  }
  return text.size() == kBasic.size() || std::isspace(static_cast<unsigned char>(text[kBasic.size()]));
}

Json query_body(std::string_view sql) {
  Json body = Json::object();
  body["query"] = std::string(sql);
  return body;
}

}  // namespace

// Example: in "ERROR: syntax ERROR: 22023: x", the first marker is followed by "synta", which
// fails. The search then moves on, and the second marker yields "22023". The i + 6 bound keeps
// text[i + 5] inside the text.
std::optional<std::string> find_database_error_code(std::string_view text) {
  constexpr std::string_view kMarker = "ERROR:";
  std::size_t from = 0;
  while (true) {
    const auto at = text.find(kMarker, from);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + kMarker.size();
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i + 6 <= text.size() && is_code(text.substr(i, 5)) && text[i + 5] == ':') return std::string(text.substr(i, 5));
    from = at + kMarker.size();
  }
}

CommandError database_error(const std::optional<std::string>& code, std::string_view message) {
  // A nullopt code compares unequal to "22023".
  if (code == "22023" && message.find("setup is finished") != std::string_view::npos) {
    return CommandError(ErrorCode::SetupDone);
  }
  return CommandError(ErrorCode::SupabaseRefused);
}

Result<Json> CloudSqlRunner::run(std::string_view sql) {
  // Only lowercase letters and digits can reach the URL path; any other ref gives Internal.
  if (!is_project_ref(ref_)) return fail(ErrorCode::Internal);
  std::string path = "/v1/projects/";
  path += ref_;
  path += "/database/query";
  auto response = api_.call("POST", path, query_body(sql));
  if (!response) return fail(response.error());
  if (response->success()) return rows_of(*response);
  if (response->status == 401) return fail(ErrorCode::SupabaseAccessNeeded);
  const std::string message = message_of(*response);
  return fail(database_error(find_database_error_code(message), message));
}

Result<Json> SelfHostedSqlRunner::run(std::string_view sql) {
  HttpRequest request;
  request.method = "POST";
  request.url = origin_ + "/pg/query";
  request.timeout = kSelfHostedSqlTimeout;
  request.headers.emplace_back("apikey", service_key_.str());
  request.bearer = service_key_;
  request.json_body = query_body(sql);
  auto response = client_.send(request);
  // Only the apikey header is added to the fresh request, so back() is that header. Its copy of
  // the key is wiped once the request is done.
  wipe_string(request.headers.back().second);
  if (!response) return fail(response.error());
  const long status = response->status;
  if (response->success()) return rows_of(*response);
  // Gateway or timeout answers are SupabaseUnreachable and a 403 is SupabaseAccessNeeded. A 401
  // counts as refused only when the challenge is Basic.
  if (status == 503 || status == 504 || status == 408) return fail(ErrorCode::SupabaseUnreachable);
  if (status == 403) return fail(ErrorCode::SupabaseAccessNeeded);
  if (status == 401) {
    const bool basic = response->www_authenticate && starts_with_basic(*response->www_authenticate);
    return fail(basic ? ErrorCode::SupabaseRefused : ErrorCode::SupabaseAccessNeeded);
  }
  const std::string message = message_of(*response);
  std::optional<std::string> code;
  const Json* json_code = response->member("code");
  // The code comes from the JSON "code" when it has the code form, else from "formattedError",
  // else from the message text.
  if (json_code != nullptr && json_code->is_string() && is_code(json_code->get_ref<const std::string&>())) {
    code = json_code->get<std::string>();
  } else if (const Json* formatted = response->member("formattedError");
             formatted != nullptr && formatted->is_string()) {
    code = find_database_error_code(formatted->get_ref<const std::string&>());
  }
  if (!code) code = find_database_error_code(message);
  return fail(database_error(code, message));
}

}  // namespace corvane::provision
