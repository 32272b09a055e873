/*
 * Sends HTTPS requests through one libcurl easy handle per HttpClient, limited to the origins
 * fixed when the client is built. send checks the request's origin, builds the header list, sets
 * the transfer options, attaches a multipart, JSON or empty body, performs the transfer, and
 * passes status, body and headers to make_response. Header lines, request bodies and the answer
 * are wiped before they are freed. Redirects are never followed, and 3xx answers are refused. The
 * handle is reset and reused on each send, so calls on one client must not overlap.
 */
#include "provision/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "connection/backend_url.h"
#include "provision/secret_json.h"

namespace corvane::provision {
namespace {

using bridge::ErrorCode;
using bridge::fail;
using bridge::Json;

std::string lower(std::string_view text) {
  std::string out(text);
  // Uses unsigned char so bytes above 0x7f never reach tolower as negative values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

const std::string& user_agent() {
  static const std::string agent = std::string(kUserAgentProduct) + kProductVersion;
  return agent;
}

bool printable(std::string_view text) {
  // Only printable ASCII passes; a tab or any non-ASCII byte rejects the whole value.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

void global_init() {
  static std::once_flag once;
  // curl_global_init runs once per process, even when clients are built on several threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The origin of an https URL without credentials, or nullopt.
std::optional<connection::HttpsUrl> checked_url(std::string_view text) {
  // A URL with a user name or password is rejected like an unparsable one.
  auto url = connection::parse_https_url(text);
  if (!url || !url->username.empty() || !url->password.empty()) return std::nullopt;
  return url;
}

// Header list whose texts are wiped before they are freed (it holds the bearer token).
class HeaderList {
 public:
  ~HeaderList() {
    // Each line is wiped before the list is freed, because one of them may hold the bearer token.
    for (curl_slist* item = list_; item != nullptr; item = item->next) secure_wipe(item->data, std::strlen(item->data));
    curl_slist_free_all(list_);
  }
  bool add(const std::string& line) {
    // On failure curl_slist_append leaves the old list in place, so list_ stays valid and the
    // caller sees false.
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (next == nullptr) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

struct Transfer {
  // Grows through the wiping allocator: an answer that carries tokens leaves
  // no fragment behind when its buffer is reallocated.
  SecureText body;
  bool too_large = false;
  AnswerHeaders headers;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // The limit counts every byte received so far. Returning 0 makes curl end the transfer, and the
  // flag lets send report Internal instead of an unreachable server.
  if (transfer->body.size() + bytes > kMaxAnswerBytes) {
    transfer->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  transfer->body.append(data, bytes);
  return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // curl calls this once per header line, status lines included.
  transfer->headers.read_line(std::string_view(data, bytes));
  return bytes;
}

}  // namespace

void AnswerHeaders::read_line(std::string_view line) {
  // Each status line, including those of interim answers, clears earlier values, so only the final
  // answer's headers count.
  if (line.starts_with("HTTP/")) {
    content_type.reset();
    www_authenticate.reset();
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string name = lower(trim(line.substr(0, colon)));
  const std::string_view value = trim(line.substr(colon + 1));
  if (name == "content-type") {
    content_type = std::string(value);
  } else if (name == "www-authenticate" && printable(value)) {
    www_authenticate = std::string(value);
  }
}

Result<HttpResponse> make_response(long status, std::string body, AnswerHeaders headers) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  // Any 3xx is refused before the body is parsed, because redirects are never followed.
  if (response.status >= 300 && response.status <= 399) return fail(ErrorCode::SupabaseRefused);
  response.www_authenticate = std::move(headers.www_authenticate);
  response.json_media_type = headers.content_type && is_json_media_type(*headers.content_type);
  // A discarded value marks "no JSON"; the body is parsed only under a JSON media type.
  response.json = Json(Json::value_t::discarded);
  if (response.json_media_type) response.json = bridge::parse_wiped(response.body);
  return response;
}

HttpRequest::~HttpRequest() {
  // Request bodies may carry secrets, so both forms are wiped before release.
  if (json_body) wipe_json(*json_body);
  for (auto& part : multipart) secure_wipe(part.data.data(), part.data.size());
}

HttpResponse::~HttpResponse() {
  wipe_json(json);
  wipe_string(body);
}

const Json* HttpResponse::member(std::string_view key) const {
  // Null when the answer is not a JSON object or has no such key.
  if (!json.is_object()) return nullptr;
  const auto it = json.find(key);
  return it == json.end() ? nullptr : &*it;
}

// {"error":{"code":"x"}} gives "x"; any other shape gives nullopt.
std::optional<std::string> HttpResponse::error_code() const {
  const Json* error = member("error");
  if (error == nullptr || !error->is_object()) return std::nullopt;
  const auto code = error->find("code");
  if (code == error->end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

bool is_json_media_type(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  const std::string type = lower(trim(content_type.substr(0, semicolon)));
  if (type == "application/json") return true;
  // "Application/Problem+JSON; charset=utf-8" becomes "application/problem+json" and matches; the
  // size check rejects "application/+json", which has no subtype.
  return type.starts_with("application/") && type.ends_with("+json") && type.size() > std::strlen("application/+json");
}

// Owns the allowed origins, the options, the easy handle and the connect_to list; the destructor
// frees the handle and the list.
struct HttpClient::Impl {
  std::vector<std::string> origins;
  HttpClientOptions options;
  CURL* curl = nullptr;
  curl_slist* connect_to = nullptr;
  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
    if (connect_to != nullptr) curl_slist_free_all(connect_to);
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::build(const std::vector<std::string>& allowed, HttpClientOptions options) {
  auto impl = std::make_unique<Impl>();
  // Each entry must be a valid https URL without credentials, or building fails. Origins are
  // stored once even when listed twice.
  for (const auto& entry : allowed) {
    const auto url = checked_url(entry);
    if (!url) return fail(ErrorCode::Internal);
    std::string origin = url->origin();
    if (std::find(impl->origins.begin(), impl->origins.end(), origin) == impl->origins.end()) {
      impl->origins.push_back(std::move(origin));
    }
  }
  impl->options = std::move(options);
  // The connect_to list is built once and kept for the client's lifetime, then given to curl on
  // each send.
  for (const auto& entry : impl->options.connect_to) {
    curl_slist* grown = curl_slist_append(impl->connect_to, entry.c_str());
    if (grown == nullptr) return fail(ErrorCode::Internal);
    impl->connect_to = grown;
  }
  global_init();
  // The easy handle is created last, so an earlier failure never leaves one behind.
  impl->curl = curl_easy_init();
  if (impl->curl == nullptr) return fail(ErrorCode::Internal);
  return HttpClient(std::move(impl));
}

bool HttpClient::allows(std::string_view url) const {
  const auto parsed = checked_url(url);
  if (!parsed) return false;
  return std::find(impl_->origins.begin(), impl_->origins.end(), parsed->origin()) != impl_->origins.end();
}

const std::vector<std::string>& HttpClient::allowed_origins() const { return impl_->origins; }

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  const auto url = checked_url(request.url);
  // Every request is checked against the allowed origins again, and anything else is answered
  // NotAllowed.
  if (!url || std::find(impl_->origins.begin(), impl_->origins.end(), url->origin()) == impl_->origins.end()) {
    return fail(ErrorCode::NotAllowed);
  }
  const std::string href = url->href();

  CURL* curl = impl_->curl;
  // Reset clears every option left by the previous request on the shared handle.
  curl_easy_reset(curl);
  HeaderList headers;
  Transfer transfer;
  SecureString body_text;
  curl_mime* mime = nullptr;
  // Frees the mime structure on every return path; curl_mime_free ignores a null pointer.
  struct MimeGuard {
    curl_mime*& mime;
    ~MimeGuard() { curl_mime_free(mime); }
  } mime_guard{mime};

  bool has_content_type = false;
  // Records whether the caller set a content type, so the JSON default below is not added twice.
  for (const auto& [name, value] : request.headers) {
    if (lower(name) == "content-type") has_content_type = true;
  }
  // An empty "expect:" header stops curl from adding Expect: 100-continue.
  bool ok = headers.add("accept: application/json") && headers.add("expect:");
  if (request.bearer) {
    // A token that could end the header line or smuggle another is never sent.
    for (const char c : request.bearer->view()) {
      // Any control byte in the token rejects the whole request before a header line is built.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail(ErrorCode::Internal);
    }
    std::string line = "authorization: Bearer ";
    line += request.bearer->view();
    ok = ok && headers.add(line);
    // curl_slist_append copies the line, so the local copy can be wiped right away.
    wipe_string(line);
  }
  for (const auto& [name, value] : request.headers) {
    // A colon or line break in a name, or a line break in a value, would change the header
    // structure, so the request is rejected.
    if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      return fail(ErrorCode::Internal);
    }
    std::string line = name;
    line += ": ";
    line += value;
    ok = ok && headers.add(line);
    wipe_string(line);
  }

  // HTTPS only, no redirects followed, no signals, the request's timeout in milliseconds, the
  // answer size cap, the body and header callbacks, and full peer and host verification.
  ok = ok && curl_easy_setopt(curl, CURLOPT_URL, href.c_str()) == CURLE_OK &&
       curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
       curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
       curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
       curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
       curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent().c_str()) == CURLE_OK &&
       curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())) == CURLE_OK &&
       curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes)) == CURLE_OK &&
       curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
       curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
       curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
       curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
       curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
       curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (ok && !impl_->options.trusted_ca_pem.empty()) {
    // With CURL_BLOB_COPY, curl keeps its own copy of the extra certificates.
    curl_blob blob{impl_->options.trusted_ca_pem.data(), impl_->options.trusted_ca_pem.size(), CURL_BLOB_COPY};
    ok = curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
  }
  if (ok && impl_->connect_to != nullptr) {
    ok = curl_easy_setopt(curl, CURLOPT_CONNECT_TO, impl_->connect_to) == CURLE_OK;
  }

  // Multipart takes precedence over json_body; without either, any method other than GET or HEAD
  // sends an empty body.
  if (ok && !request.multipart.empty()) {
    mime = curl_mime_init(curl);
    ok = mime != nullptr;
    for (const auto& part : request.multipart) {
      if (!ok) break;
      curl_mimepart* p = curl_mime_addpart(mime);
      ok = p != nullptr && curl_mime_name(p, part.name.c_str()) == CURLE_OK &&
           curl_mime_data(p, reinterpret_cast<const char*>(part.data.data()), part.data.size()) == CURLE_OK &&
           (!part.file_name || curl_mime_filename(p, part.file_name->c_str()) == CURLE_OK) &&
           (!part.content_type || curl_mime_type(p, part.content_type->c_str()) == CURLE_OK);
    }
    ok = ok && curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime) == CURLE_OK;
  } else if (ok && request.json_body) {
    try {
      body_text = dump_secret(*request.json_body);
    } catch (const std::exception&) {
      return fail(ErrorCode::Internal);
    }
    if (!has_content_type) ok = headers.add("content-type: application/json");
    // POSTFIELDS points into body_text, which lives until send returns; the size is set
    // explicitly, so the length does not come from strlen.
    ok = ok && curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_text.str().size())) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body_text.str().c_str()) == CURLE_OK;
  } else if (ok && request.method != "GET" && request.method != "HEAD") {
    ok = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0)) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "") == CURLE_OK;
  }
  // HEAD sends no body; any method other than GET or POST is sent as a custom request; a bodiless
  // GET is set explicitly.
  if (ok && request.method == "HEAD") {
    ok = curl_easy_setopt(curl, CURLOPT_NOBODY, 1L) == CURLE_OK;
  } else if (ok && request.method != "GET" && request.method != "POST") {
    ok = curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
  } else if (ok && request.method == "GET" && !request.json_body && request.multipart.empty()) {
    ok = curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
  ok = ok && curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  if (!ok) return fail(ErrorCode::Internal);

  const CURLcode code = curl_easy_perform(curl);
  // Nothing of the request may stay in the handle: the header list and the
  // body buffer are released when this function returns.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  // An oversized answer is reported as Internal, both through the callback flag and through curl's
  // own size limit.
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return fail(ErrorCode::Internal);
  }
  // These codes come from how the request was built; any other failure, such as DNS, TLS or a
  // timeout, counts as an unreachable server.
  if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT || code == CURLE_OUT_OF_MEMORY ||
      code == CURLE_BAD_FUNCTION_ARGUMENT) {
    return fail(ErrorCode::Internal);
  }
  if (code != CURLE_OK) {
    return fail(ErrorCode::SupabaseUnreachable);
  }

  long status = 0;
  // The status stays 0 if curl cannot report it.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // One buffer of the exact size; the response wipes it when released.
  return make_response(status, std::string(transfer.body.view()), std::move(transfer.headers));
}

}  // namespace corvane::provision
