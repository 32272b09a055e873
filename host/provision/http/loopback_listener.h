// The one-shot HTTP listener on 127.0.0.1 that receives the browser at the
// end of an OAuth sign-in: it waits for a callback carrying the expected
// `state`, answers every request with a short plain-text page, and ends with
// the code, or CANCELLED on a provider error, a cancel or its deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "bridge/command_error.h"
#include "common/secure_bytes.h"

namespace corvane::provision {

using bridge::Result;

inline constexpr std::uint16_t kMinListenerPort = 49152;
inline constexpr int kListenerSocketTries = 20;
inline constexpr std::size_t kMaxCallbackRequestBytes = 8192;
inline constexpr std::size_t kMaxCallbackCodeChars = 2048;
inline constexpr std::chrono::milliseconds kListenerPollInterval{200};

enum class CallbackVerdict { Code, ProviderError, Bad };

struct JudgedCallback {
  CallbackVerdict verdict = CallbackVerdict::Bad;
  SecureString code;  // when verdict == Code
};

// Judges the bytes of one request (up to and including its blank line).
JudgedCallback judge_callback(std::string_view request, std::string_view expected_state);

// application/x-www-form-urlencoded decoding of one name or value ("+" is a
// space, bad percent escapes stay as they are, invalid UTF-8 becomes U+FFFD).
std::string form_decode(std::string_view text);

class LoopbackListener {
 public:
  // A listening socket on 127.0.0.1 at a port of 49152 or above; INTERNAL
  // when none is obtained within 20 sockets or a socket call fails.
  static Result<LoopbackListener> open();

  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) = delete;
  LoopbackListener(const LoopbackListener&) = delete;
  ~LoopbackListener();

  std::uint16_t port() const { return port_; }

  // Accepts connections until a request ends the sign-in, the cancel flag is
  // set or the deadline passes (polling every 200 ms). Answers the code, or
  // CANCELLED; INTERNAL when the socket fails. The socket is closed afterwards.
  Result<SecureString> wait_for_code(std::string_view expected_state, const std::atomic<bool>& cancel,
                                     std::chrono::milliseconds deadline);

 private:
  LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  void close_socket();

  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace corvane::provision
