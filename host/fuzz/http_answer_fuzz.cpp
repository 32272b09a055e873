// Answers of the Management API and of the sign-in broker as the HTTP client
// reads them: the first two bytes give the status, then header lines up to a
// blank line, then the body. The answer is made as the client makes it, its
// JSON read with the wiping parser, and every reader of answers applied:
// status rules, error codes, organisation and project lists, token bodies,
// database error codes. The wiping parser's value must survive its own
// serialisation unchanged.
#include <nlohmann/json.hpp>

#include "bridge/wiped_json.h"
#include "common/utf8.h"
#include "fuzz/fuzz_support.h"
#include "provision/access/broker.h"
#include "provision/api/management_api.h"
#include "provision/api/sql_runner.h"
#include "provision/http/http.h"

using namespace corvane;
using namespace corvane::provision;

namespace {

void check_json(const bridge::Json& value) {
  if (value.is_discarded()) return;
  const SecureText text = bridge::dump_wiped(value);
  const bridge::Json again = bridge::parse_wiped(text.view());
  FUZZ_CHECK(!again.is_discarded());
  FUZZ_CHECK(again == value);
}

void check_lists(const bridge::Json& value) {
  for (const auto& organization : parse_organizations(value)) {
    FUZZ_CHECK(!organization.slug.empty() && !organization.name.empty());
    FUZZ_CHECK(text::decode_utf8(organization.slug) && text::decode_utf8(organization.name));
  }
  const auto organizations = organizations_json(parse_organizations(value));
  FUZZ_CHECK(organizations.is_array());
  for (const auto& project : parse_projects(value)) {
    FUZZ_CHECK(is_project_ref(project.ref));
    FUZZ_CHECK(!project.name.empty() && project.status != "REMOVED" && !project.status.empty());
  }
  FUZZ_CHECK(projects_json(parse_projects(value)).is_array());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const long status = 100 + ((long{data[0]} << 8) | data[1]) % 500;
  std::string_view rest = fuzz::as_text(data + 2, size - 2);

  AnswerHeaders headers;
  std::optional<std::string> last_content_type;
  const auto end_of_head = rest.find("\r\n\r\n");
  std::string_view head = rest.substr(0, end_of_head == std::string_view::npos ? rest.size() : end_of_head + 2);
  const std::string_view body = end_of_head == std::string_view::npos ? std::string_view() : rest.substr(end_of_head + 4);
  while (!head.empty()) {
    const auto newline = head.find('\n');
    const std::string_view line = head.substr(0, newline == std::string_view::npos ? head.size() : newline + 1);
    headers.read_line(line);
    head.remove_prefix(line.size());
  }
  if (headers.www_authenticate) {
    for (const char c : *headers.www_authenticate) FUZZ_CHECK(c >= 0x20 && c <= 0x7e);
  }
  const bool json_type = headers.content_type && is_json_media_type(*headers.content_type);

  auto response = make_response(status, std::string(body), headers);
  if (status >= 300 && status <= 399) {
    FUZZ_CHECK(!response && response.error().is(bridge::ErrorCode::SupabaseRefused));
    return 0;
  }
  FUZZ_CHECK(response);
  FUZZ_CHECK(response->status == status && response->body == body);
  FUZZ_CHECK(response->json_media_type == json_type);
  if (!json_type) FUZZ_CHECK(!response->is_json());
  check_json(response->json);

  const auto checked = check_status(*response);
  FUZZ_CHECK(checked.has_value() == (status >= 200 && status <= 299));
  if (!checked) {
    FUZZ_CHECK(checked.error().is(status == 401 ? bridge::ErrorCode::SupabaseAccessNeeded
                                                : bridge::ErrorCode::SupabaseRefused));
  }
  (void)response->error_code();
  (void)response->member("message");
  check_lists(response->json);
  if (const auto grant = parse_token_body(*response)) {
    FUZZ_CHECK(grant->expires_in >= 1 && grant->expires_in <= kMaxExpiresInSeconds);
    FUZZ_CHECK(!grant->access_token.empty() && grant->access_token.str().size() <= kMaxBrokerTokenBytes);
    FUZZ_CHECK(!grant->refresh_token.empty() && grant->refresh_token.str().size() <= kMaxBrokerTokenBytes);
  }
  (void)broker_error(*response);
  if (const auto code = find_database_error_code(body)) {
    FUZZ_CHECK(code->size() == 5);
    (void)database_error(code, body);
  }
  return 0;
}
