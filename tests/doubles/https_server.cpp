/*
 * Serves HTTPS for tests on a loopback port the kernel picks. The constructor loads the PEM
 * certificate and key into an OpenSSL context and starts an accept thread, which hands each
 * connection to its own worker thread. A worker completes the TLS handshake and parses one request
 * with read_request. answer_for then records it and picks a reply: queued replies first, then the
 * route's handler, then the fallback, then a JSON 404. The worker waits out any scripted delay and
 * writes the reply with Connection: close. Routes and recorded requests share mutex_, while open
 * sockets are tracked under the Tls struct's own mutex so the destructor can shut them down and
 * join every worker.
 */
#include "https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>

namespace corvane::doubles {
namespace {

// Largest request head accepted; the size is checked before each read, so the buffer can pass it
// by up to one read before the request is dropped.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Largest body accepted, for Content-Length and de-chunked bodies alike; a larger request gets no
// answer and its connection is closed.
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Strips spaces and tabs at both ends and also a trailing carriage return; an all-blank string
// gives "".
std::string trim(const std::string& text) {
  const auto start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

// Reason phrase for the status line; a status not listed still gets a well-formed line, e.g.
// "HTTP/1.1 418 Status".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

// Reads from the TLS stream into buffer; false on end or error.
bool read_more(SSL* ssl, std::string& buffer) {
  char chunk[16384];
  const int n = SSL_read(ssl, chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool write_all(SSL* ssl, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Writes in slices of at most 1 MiB so the length fits the int that SSL_write takes, looping
    // over partial writes; a failed or closed write gives false.
    const int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 20)));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads a chunked body from buffer (starting at pos), reading more as needed.
bool read_chunked(SSL* ssl, std::string& buffer, std::size_t pos, std::string& body) {
  // Each chunk is a hex size line, that many bytes and a CRLF; pos walks the buffer while
  // read_more appends behind it.
  while (true) {
    std::size_t line_end;
    while ((line_end = buffer.find("\r\n", pos)) == std::string::npos) {
      if (!read_more(ssl, buffer)) return false;
    }
    // The size is parsed as hexadecimal, e.g. "1a" gives 26 bytes; stoul stops at the first
    // non-digit, so text after the digits is ignored.
    const std::size_t size = std::stoul(buffer.substr(pos, line_end - pos), nullptr, 16);
    pos = line_end + 2;
    if (size == 0) return true;
    // Waits until the chunk data and its closing CRLF are both buffered before copying the data.
    while (buffer.size() < pos + size + 2) {
      if (!read_more(ssl, buffer)) return false;
    }
    body.append(buffer, pos, size);
    // The limit is checked on the growing de-chunked body after each chunk is added.
    if (body.size() > kMaxBodyBytes) return false;
    pos += size + 2;
  }
}

std::optional<RecordedRequest> read_request(SSL* ssl) {
  std::string buffer;
  std::size_t head_end;
  // Reads until the blank line that ends the head; bytes read past it stay in buffer and become
  // the start of the body.
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHeadBytes || !read_more(ssl, buffer)) return std::nullopt;
  }
  RecordedRequest request;
  const std::string head = buffer.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto sp1 = first.find(' ');
  const auto sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return std::nullopt;
  request.method = first.substr(0, sp1);
  request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto q = request.target.find('?');
  request.path = request.target.substr(0, q);
  if (q != std::string::npos) request.query = request.target.substr(q + 1);
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    // Names are trimmed and lower-cased so header() can match them case-insensitively; a repeated
    // header keeps only its last value, and lines without a colon are skipped.
    if (colon != std::string::npos) request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  }
  const std::size_t body_start = head_end + 4;
  // Chunked encoding wins over Content-Length; with neither, the body stays empty.
  if (lower(request.header("transfer-encoding")) == "chunked") {
    if (!read_chunked(ssl, buffer, body_start, request.body)) return std::nullopt;
  } else if (const std::string length = request.header("content-length"); !length.empty()) {
    const std::size_t size = std::stoul(length);
    if (size > kMaxBodyBytes) return std::nullopt;
    while (buffer.size() < body_start + size) {
      if (!read_more(ssl, buffer)) return std::nullopt;
    }
    request.body = buffer.substr(body_start, size);
  }
  return request;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  const auto it = headers.find(lower(name));
  return it == headers.end() ? std::string() : it->second;
}

// Parsing without exceptions gives a discarded value for any body that is not JSON, an empty body
// included.
nlohmann::json RecordedRequest::json() const { return nlohmann::json::parse(body, nullptr, false); }

std::string RecordedRequest::bearer() const {
  const std::string value = header("authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  // The prefix match is case-sensitive: "bearer abc" gives "".
  return value.starts_with(kPrefix) ? value.substr(kPrefix.size()) : std::string();
}

Reply Reply::json(int status, const nlohmann::json& body) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", "application/json");
  reply.body = body.dump();
  return reply;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", std::move(content_type));
  reply.body = std::move(body);
  return reply;
}

Reply& Reply::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Reply& Reply::after(std::chrono::milliseconds wait) {
  delay = wait;
  return *this;
}

// Keeps the OpenSSL types out of the header; open_fds holds each accepted socket until serve
// closes it, so the destructor can reach workers blocked in a read.
struct HttpsServer::Tls {
  SSL_CTX* ctx = nullptr;
  std::mutex fds_mutex;
  std::set<int> open_fds;
  ~Tls() { SSL_CTX_free(ctx); }
};

HttpsServer::HttpsServer(const TestCertificates& certificates) : tls_(std::make_unique<Tls>()) {
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up early must not end the test process
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  if (tls_->ctx == nullptr) throw std::runtime_error("https server: SSL_CTX_new");
  BIO* cert_bio = BIO_new_mem_buf(certificates.server_certificate_pem.data(),
                                  static_cast<int>(certificates.server_certificate_pem.size()));
  // The PEM text is parsed from memory buffers, and each BIO is freed as soon as its object has
  // been read from it.
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(certificates.server_key_pem.data(), static_cast<int>(certificates.server_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  const bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(tls_->ctx, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(tls_->ctx, key) == 1;
  // The context holds its own references, so the local certificate and key are released whether or
  // not loading succeeded.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("https server: certificate");

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 is left in sin_port, so the kernel picks a free port, which getsockname then reads back
  // into address.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("https server: listen");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() {
  // The accept loop notices this within one 50 ms poll and stops taking connections, which lets
  // its thread be joined.
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(tls_->fds_mutex);
    // Shutting the sockets down makes a worker's blocked SSL_read or SSL_write fail at once
    // instead of waiting out the 5 s timeout.
    for (const int fd : tls_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(threads_mutex_);
    // With the accept thread joined, no worker can be added; swapping them out lets them be joined
    // without holding threads_mutex_.
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
  ::close(listen_fd_);
}

std::string HttpsServer::origin() const {
  std::string origin = "https://127.0.0.1:";
  origin += std::to_string(port_);
  return origin;
}

void HttpsServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[{method, path}].handler = std::move(handler);
}

void HttpsServer::on(const std::string& method, const std::string& path, Reply reply) {
  // The reply is copied into the handler, so every request to this route gets the same reply.
  on(method, path, [reply](const RecordedRequest&) { return reply; });
}

void HttpsServer::then(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  // Creates the route if needed; a route that has only queued replies goes to the fallback, or
  // 404, once they are used up.
  routes_[{method, path}].queued.push_back(std::move(reply));
}

void HttpsServer::fallback(Handler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

std::vector<RecordedRequest> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> HttpsServer::requests_to(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

void HttpsServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void HttpsServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms poll timeout keeps the loop checking stopping_ instead of blocking in accept.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the TLS handshake, so connections that never send a request are included.
    ++connections_;
    {
      std::lock_guard lock(tls_->fds_mutex);
      tls_->open_fds.insert(fd);
    }
    // Threads are kept until the destructor joins them.
    std::lock_guard lock(threads_mutex_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

Reply HttpsServer::answer_for(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Every parsed request is recorded before routing, including those answered from the queue or
    // with 404.
    requests_.push_back(request);
    const auto it = routes_.find({request.method, request.path});
    if (it != routes_.end()) {
      if (!it->second.queued.empty()) {
        Reply reply = std::move(it->second.queued.front());
        it->second.queued.pop_front();
        return reply;
      }
      handler = it->second.handler;
    }
    // The fallback covers both unknown routes and routes whose queue is empty and that have no
    // handler.
    if (!handler) handler = fallback_;
  }
  // The handler runs outside mutex_, so it can call requests(), on() or then() itself without
  // deadlocking on the non-recursive mutex.
  if (handler) return handler(request);
  return Reply::json(404, {{"error", {{"code", "NOT_FOUND"}}}});
}

void HttpsServer::serve(int fd) {
  // Receive and send timeouts of 5 s keep a silent or stalled client from holding its worker, and
  // so the destructor, indefinitely.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  SSL* ssl = SSL_new(tls_->ctx);
  SSL_set_fd(ssl, fd);
  // A failed handshake or an unreadable request closes the connection without any answer.
  if (SSL_accept(ssl) == 1) {
    if (auto request = read_request(ssl)) {
      Reply reply = answer_for(*request);
      const auto until = std::chrono::steady_clock::now() + reply.delay;
      // The delay is slept in 10 ms steps so a server being destroyed does not wait it out.
      while (!stopping_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::string head = "HTTP/1.1 ";
      head += std::to_string(reply.status) + std::string(" ") + reason(reply.status) + "\r\n";
      bool has_length = false;
      for (const auto& [name, value] : reply.headers) {
        if (lower(name) == "content-length") has_length = true;
        head += name + std::string(": ") + value + "\r\n";
      }
      // Content-Length is added unless the reply already carries one or is meant to end when the
      // connection closes.
      if (!has_length && !reply.close_delimited) head += std::string("Content-Length: ") + std::to_string(reply.body.size()) + "\r\n";
      // Every answer closes the connection, matching the single request serve reads per
      // connection.
      head += "Connection: close\r\n\r\n";
      if (write_all(ssl, head)) write_all(ssl, reply.body);
      // The TLS close notify is sent even when writing failed, before the socket leaves open_fds
      // and is closed.
      SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
  {
    std::lock_guard lock(tls_->fds_mutex);
    tls_->open_fds.erase(fd);
  }
  ::close(fd);
}

}  // namespace corvane::doubles
