// A small HTTPS server on 127.0.0.1 for tests: real TLS (OpenSSL) with the
// test certificate authority, one thread per connection, one request per
// connection ("Connection: close"). Each test scripts its answers per method
// and path (status, headers, body, delay) and reads back every request that
// arrived. The service doubles (broker, Management API, a self-hosted server)
// are built on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_ca.h"

namespace corvane::doubles {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // before "?"
  std::string query;   // after "?", without it
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;    // de-chunked when sent chunked

  std::string header(const std::string& name) const;  // "" when absent
  // The body parsed as JSON (discarded when it is not JSON).
  nlohmann::json json() const;
  // "Bearer <token>" → token; "" otherwise.
  std::string bearer() const;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // before the answer is written
  // Send no Content-Length: the body ends when the connection closes.
  bool close_delimited = false;

  static Reply json(int status, const nlohmann::json& body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
  Reply& with_header(std::string name, std::string value);
  Reply& after(std::chrono::milliseconds wait);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class HttpsServer {
 public:
  explicit HttpsServer(const TestCertificates& certificates = TestCertificates::shared());
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>"
  std::string origin() const;

  // Answers for one method and exact path (query ignored). Replies queued
  // with `then` are used first, one per request, in order; after them the
  // route's handler answers; without either the server answers 404 with a
  // JSON error.
  void on(const std::string& method, const std::string& path, Handler handler);
  void on(const std::string& method, const std::string& path, Reply reply);
  void then(const std::string& method, const std::string& path, Reply reply);
  // Answers every request no route matches.
  void fallback(Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& path) const;
  // TCP connections accepted so far (also those that never sent a request).
  std::size_t connections() const { return connections_.load(); }
  void clear_requests();

 private:
  struct Route {
    std::deque<Reply> queued;
    Handler handler;
  };
  void accept_loop();
  void serve(int fd);
  Reply answer_for(const RecordedRequest& request);

  struct Tls;
  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::thread acceptor_;
  std::mutex threads_mutex_;
  std::vector<std::thread> workers_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  Handler fallback_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace corvane::doubles
