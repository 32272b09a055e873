#include "provision/http/loopback_listener.h"

#include <openssl/crypto.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/encoding.h"
#include "provision/secret_json.h"

namespace corvane::provision {
namespace {

// Compares the callback's state with the expected one in constant time, so
// the time of a refusal says nothing about how much of the state was right.
bool same_secret(std::string_view a, std::string_view b) {
  // Different sizes return false at once, so only the length of the state can show in the timing.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}


using bridge::ErrorCode;
using bridge::fail;

constexpr std::string_view kCallbackPath = "/oauth/callback";
constexpr std::string_view kDonePage = "You can close this window and return to Corvane.";
constexpr std::string_view kBadPage = "Bad request.";
constexpr std::size_t kReadChunk = 1024;

// Accepts lead bytes C2–DF, E0–EF and F0–F4 for 2-, 3- and 4-byte sequences. Any other byte of
// 0x80 or above, such as a stray continuation byte, C0, C1 or F5, fails.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    // The last continuation byte must lie inside the text: with size 2, i 0 and extra 1, the check
    // is 1 >= 2, which passes.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong 3- and 4-byte forms, surrogates and values above U+10FFFF. For example, E0
    // 80 80 decodes to 0, which is below 0x800. Overlong 2-byte forms are already excluded because
    // the lead byte must be at least C2.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// Gives -1 for any non-hex character, which form_decode uses to leave a bad escape untouched.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces each invalid UTF-8 sequence by U+FFFD.
std::string lossy_utf8(const std::string& bytes) {
  // Valid input is returned unchanged.
  if (valid_utf8(bytes)) return bytes;
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t len = 1;
    const auto b = static_cast<unsigned char>(bytes[i]);
    // The length comes from the lead byte alone. A sequence that is cut short costs one U+FFFD per
    // byte: E2 82 'x' becomes two U+FFFD followed by 'x'.
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b >= 0xE0 && b <= 0xEF) len = 3;
    else if (b >= 0xF0 && b <= 0xF4) len = 4;
    if (i + len <= bytes.size() && valid_utf8(std::string_view(bytes).substr(i, len))) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// Counts the bytes that are not continuation bytes. This equals the number of code points only for
// valid UTF-8, which form_decode guarantees.
std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Only these three parameters are counted; any other name is decoded and dropped.
struct Params {
  std::optional<SecureString> code, state, error;
};

// Splits the query into the counted parameters; false when one appears twice.
bool read_params(std::string_view query, Params& params) {
  // Empty pairs, as in "a&&b", are skipped. A name without '=' gets an empty value.
  while (true) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      std::string name = form_decode(pair.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
      std::optional<SecureString>* slot = name == "code" ? &params.code
                                          : name == "state" ? &params.state
                                          : name == "error" ? &params.error
                                                            : nullptr;
      if (slot != nullptr) {
        // A repeated counted name, such as "state=a&state=b", rejects the whole query.
        if (slot->has_value()) {
          wipe_string(value);
          return false;
        }
        *slot = SecureString(value);
      }
      // The SecureString holds its own copy, so the decoded temporary is wiped.
      wipe_string(value);
    }
    if (amp == std::string_view::npos) return true;
    query.remove_prefix(amp + 1);
  }
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL stops a browser that has already closed from raising SIGPIPE. A failure or
    // zero-byte send drops the rest of the answer.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// ended is true for both a code and a provider error, so both get the 200 "close this window"
// page.
void answer(int fd, bool ended) {
  const std::string_view status = ended ? "200 OK" : "400 Bad Request";
  const std::string_view body = ended ? kDonePage : kBadPage;
  std::string text = "HTTP/1.1 ";
  text.append(status).append("\r\n");
  text.append("Content-Type: text/plain; charset=utf-8\r\n");
  text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  text.append("Cache-Control: no-store\r\n");
  text.append("Referrer-Policy: no-referrer\r\n");
  text.append("Connection: close\r\n\r\n");
  text.append(body);
  write_all(fd, text);
}

// Reads one request head: until "\r\n\r\n", the peer closes, or more than
// 8192 bytes arrived without it. nullopt for an over-long or unreadable request.
std::optional<std::string> read_request(int fd) {
  std::string data;
  char chunk[kReadChunk];
  while (true) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      wipe_string(data);
      return std::nullopt;
    }
    // When the peer closes, whatever arrived is returned even without a blank line, and
    // judge_callback still judges it.
    if (n == 0) return data;
    data.append(chunk, static_cast<std::size_t>(n));
    // The stack chunk may hold the authorization code, so it is wiped after copying.
    secure_wipe(chunk, sizeof chunk);
    if (data.find("\r\n\r\n") != std::string::npos) return data;
    // This check runs after the terminator search, so a head whose blank line arrives in the chunk
    // that crosses 8192 bytes is still returned.
    if (data.size() > kMaxCallbackRequestBytes) {
      wipe_string(data);
      return std::nullopt;
    }
  }
}

// After the answer: stop writing, then read what the peer still sends (for a
// short while) so that closing does not reset the connection before the
// browser has read the page.
void finish_connection(int fd) {
  ::shutdown(fd, SHUT_WR);
  // Each read waits at most 200 ms and there are at most 64 reads, so draining a peer that keeps
  // sending is bounded.
  timeval short_wait{0, 200 * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof short_wait);
  char sink[kReadChunk];
  for (int i = 0; i < 64; ++i) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) break;
  }
  ::close(fd);
}

// ended false means the wait goes on and the next connection is accepted.
struct Served {
  bool ended = false;
  std::optional<SecureString> code;  // set when the sign-in succeeded
};

Served serve_connection(int fd, std::string_view expected_state) {
  // The connection is made blocking so that the 2-second receive and send timeouts bound each read
  // and write.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

  Served served;
  auto request = read_request(fd);
  // An unreadable or over-long request keeps the default Bad verdict.
  JudgedCallback judged;
  if (request) {
    judged = judge_callback(*request, expected_state);
    wipe_string(*request);
  }
  served.ended = judged.verdict != CallbackVerdict::Bad;
  if (judged.verdict == CallbackVerdict::Code) served.code = std::move(judged.code);
  answer(fd, served.ended);
  finish_connection(fd);
  return served;
}

}  // namespace

std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%41" becomes 'A'.
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Decoded bytes may not be UTF-8; "%FF" becomes U+FFFD here.
  std::string out = lossy_utf8(bytes);
  wipe_string(bytes);
  return out;
}

JudgedCallback judge_callback(std::string_view request, std::string_view expected_state) {
  JudgedCallback bad;
  // The whole head, headers included, must be valid UTF-8.
  if (!valid_utf8(request)) return bad;
  // Only the request line is judged; header fields are ignored.
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Method, target and version, separated by single spaces.
  const auto first = line.find(' ');
  if (first == std::string_view::npos) return bad;
  const auto second = line.find(' ', first + 1);
  // Exactly two spaces are allowed, so the line splits into exactly three parts.
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return bad;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (method != "GET" || !version.starts_with("HTTP/1.")) return bad;
  // The path must be followed directly by '?'. "/oauth/callback", "/oauth/callback/" and
  // "/oauth/callbackX" are all refused.
  if (!target.starts_with(kCallbackPath) || target.size() == kCallbackPath.size() ||
      target[kCallbackPath.size()] != '?') {
    return bad;
  }
  Params params;
  if (!read_params(target.substr(kCallbackPath.size() + 1), params)) return bad;
  // A missing or mismatched state refuses the request before code or error is looked at.
  if (!params.state || !same_secret(params.state->view(), expected_state)) return bad;
  // A code is accepted only without an error parameter, and only with 1 to 2048 code points.
  if (params.code && !params.error) {
    const std::size_t chars = code_points(params.code->view());
    if (chars < 1 || chars > kMaxCallbackCodeChars) return bad;
    return JudgedCallback{CallbackVerdict::Code, std::move(*params.code)};
  }
  // A non-empty error without a code is a provider error. Code and error together, or neither, are
  // Bad.
  if (!params.code && params.error && !params.error->empty()) return JudgedCallback{CallbackVerdict::ProviderError, {}};
  return bad;
}

Result<LoopbackListener> LoopbackListener::open() {
  // The system picks the port first. Where its choice falls below 49152 (on
  // Linux, bind() with SO_REUSEADDR takes ports from the lower half of the
  // ephemeral range), that socket stays open so the port is not handed out
  // again, and the next tries name a random port of 49152 or above.
  std::vector<int> kept;
  const auto close_kept = [&kept] {
    for (const int fd : kept) ::close(fd);
  };
  for (int attempt = 0; attempt < kListenerSocketTries; ++attempt) {
    std::uint16_t wanted = 0;
    if (attempt > 0) {
      std::uint8_t random[2];
      if (!secure_random(random)) {
        close_kept();
        return fail(ErrorCode::Internal);
      }
      // Two random bytes, taken modulo 16384 and added to 49152, give a port in 49152–65535. For
      // example, 0x12 0x34 is 4660, which gives port 53812.
      wanted = static_cast<std::uint16_t>(kMinListenerPort + ((random[0] << 8 | random[1]) % (65536 - kMinListenerPort)));
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      close_kept();
      return fail(ErrorCode::Internal);
    }
    const int one = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(wanted);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
      ::close(fd);
      close_kept();
      return fail(ErrorCode::Internal);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      // Only a random port that is already taken is retried. An EADDRINUSE for port 0, or any
      // other bind error, is INTERNAL.
      const bool taken = errno == EADDRINUSE && wanted != 0;
      ::close(fd);
      if (taken) continue;  // someone else has that port: try another
      close_kept();
      return fail(ErrorCode::Internal);
    }
    if (::listen(fd, 128) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(fd);
      close_kept();
      return fail(ErrorCode::Internal);
    }
    const std::uint16_t port = ntohs(address.sin_port);
    // A port of 49152 or above is used, and every socket kept on a lower port is closed.
    if (port >= kMinListenerPort) {
      close_kept();
      return LoopbackListener(fd, port);
    }
    // Keeping the low port open stops the system from offering it again.
    kept.push_back(fd);
  }
  // Twenty tries without a high port give INTERNAL.
  close_kept();
  return fail(ErrorCode::Internal);
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept : fd_(other.fd_), port_(other.port_) {
  // Setting the source to -1 keeps its destructor from closing the moved socket.
  other.fd_ = -1;
}

LoopbackListener::~LoopbackListener() { close_socket(); }

// Can be called more than once; after the first call fd_ is -1 and nothing is closed again.
void LoopbackListener::close_socket() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<SecureString> LoopbackListener::wait_for_code(std::string_view expected_state, const std::atomic<bool>& cancel,
                                                     std::chrono::milliseconds deadline) {
  // Closes the socket on every return, so a listener serves one wait only; a second call finds fd_
  // below zero and gets INTERNAL.
  struct Closer {
    LoopbackListener& listener;
    ~Closer() { listener.close_socket(); }
  } closer{*this};
  if (fd_ < 0) return fail(ErrorCode::Internal);
  const int flags = ::fcntl(fd_, F_GETFL);
  // A non-blocking accept lets the loop check the cancel flag and the deadline between attempts.
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return fail(ErrorCode::Internal);
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!cancel.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // No pending connection, an interrupt or an aborted connection is retried after a sleep; any
      // other accept error is INTERNAL.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        return fail(ErrorCode::Internal);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
      // The sleep never runs past the deadline: with 50 ms left it is 50 ms, not 200 ms.
      std::this_thread::sleep_for(std::min(kListenerPollInterval, left));
      continue;
    }
    Served served = serve_connection(connection, expected_state);
    // A Bad request leaves ended false, so the loop accepts the next connection.
    if (served.ended) {
      if (served.code) return std::move(*served.code);
      // A provider error ends the sign-in as CANCELLED, with no code.
      return fail(ErrorCode::Cancelled);
    }
  }
  // Reached when the cancel flag is set or the deadline has passed.
  return fail(ErrorCode::Cancelled);
}

}  // namespace corvane::provision
