// The one HTTP layer of provisioning, on libcurl: https only, redirects never
// followed, every request checked against the command's origin allow-list
// before any traffic, answers capped at 8 MiB.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/command_error.h"
#include "bridge/registry.h"
#include "common/secure_bytes.h"
#include "common/version.h"

namespace corvane::provision {

using bridge::Result;

inline constexpr std::size_t kMaxAnswerBytes = 8 * 1024 * 1024;
inline constexpr std::chrono::seconds kDefaultTimeout{30};
inline constexpr std::string_view kUserAgentProduct = "Corvane/";

struct HttpClientOptions {
  // PEM certificates to trust instead of the system's. Only tests set it, with
  // the certificate authority of their loopback doubles.
  std::string trusted_ca_pem;
  // Tests only: where to connect for a host and port instead of resolving it,
  // as libcurl's "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries (cloud
  // project addresses reach a loopback double this way). The URL, the origin
  // check and the certificate's name check stay as they are.
  std::vector<std::string> connect_to;
};

struct MultipartPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::vector<std::uint8_t> data;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::chrono::milliseconds timeout = kDefaultTimeout;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
  std::optional<SecureString> bearer;
  // Serialised as the body with "content-type: application/json" unless the
  // extra headers set a content type. Wiped after sending.
  std::optional<bridge::Json> json_body;
  // A multipart/form-data body instead (with a random boundary).
  std::vector<MultipartPart> multipart;

  HttpRequest() = default;
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;
  HttpRequest(HttpRequest&&) = default;
  HttpRequest& operator=(HttpRequest&&) = default;
  ~HttpRequest();
};

// An answer. Its body and parsed JSON are wiped when it is released: broker
// answers carry tokens.
struct HttpResponse {
  long status = 0;
  bool json_media_type = false;  // "application/json" or "application/…+json"
  bridge::Json json{bridge::Json::value_t::discarded};  // parsed value when the media type says JSON and it parsed; else discarded
  std::string body;              // raw bytes
  std::optional<std::string> www_authenticate;  // when present and printable

  HttpResponse() = default;
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;
  HttpResponse(HttpResponse&&) = default;
  HttpResponse& operator=(HttpResponse&&) = default;
  ~HttpResponse();

  bool is_json() const { return !json.is_discarded(); }
  bool success() const { return status >= 200 && status <= 299; }
  // The JSON object's member, or nullptr when the body is not such an object.
  const bridge::Json* member(std::string_view key) const;
  // error.code of a JSON object body, when it is a string.
  std::optional<std::string> error_code() const;
};

// Whether the media type of a content-type header value counts as JSON.
bool is_json_media_type(std::string_view content_type);

// The header fields of an answer that are kept, read one line at a time as
// they arrive. A status line ("HTTP/...") starts a new answer (after an
// interim 1xx) and forgets the fields of the last one.
struct AnswerHeaders {
  std::optional<std::string> content_type;
  std::optional<std::string> www_authenticate;  // when printable

  void read_line(std::string_view line);
};

// The answer of a completed transfer: SUPABASE_REFUSED for a redirect status;
// otherwise the body, parsed as JSON when the media type says JSON.
Result<HttpResponse> make_response(long status, std::string body, AnswerHeaders headers);

class HttpClient {
 public:
  // INTERNAL when an entry of the allow-list is not an https URL or the
  // transfer handle cannot be made. Entries are reduced to their origins;
  // duplicates are kept once.
  static Result<HttpClient> build(const std::vector<std::string>& allowed, HttpClientOptions options = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // NOT_ALLOWED (nothing sent) for a URL that is not https, carries
  // credentials or whose origin is not allowed; INTERNAL when the request
  // cannot be built or the answer exceeds 8 MiB; SUPABASE_UNREACHABLE for any
  // failure to connect, send, receive or in time; SUPABASE_REFUSED for a
  // redirect status. Every other status is the caller's to judge.
  Result<HttpResponse> send(const HttpRequest& request);

  bool allows(std::string_view url) const;
  const std::vector<std::string>& allowed_origins() const;

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::provision
