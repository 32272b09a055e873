// What the command transport checks before a call reaches the dispatcher,
// and how it reads a body. Plain C++, so the rules are tested without a web
// view; the WebKit transport in app/ feeds them what the request says.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

#include "bridge/registry.h"
#include "common/secure_bytes.h"

namespace corvane::bridge {

// The origin of the application's own page.
inline constexpr char kAppOrigin[] = "corvane://localhost";

// A call as it arrives, before its body is read.
struct IncomingCall {
  // The request came from the main web view while it shows the application's page.
  bool from_main_view = false;
  std::string method;
  std::string name;
  std::map<std::string, std::string> headers;  // lower-case names
};

struct Admission {
  enum class Kind { Preflight, Run, Refused };
  Kind kind = Kind::Refused;
  int status = 403;
  std::string text;                   // the shell's text of a refusal
  const CommandSpec* spec = nullptr;  // for Run
};

// The shell's texts for calls refused before any command runs.
inline constexpr char kForeignCallText[] = "commands are accepted only from the application's own page";
inline constexpr char kMethodText[] = "commands are called with POST";
inline constexpr char kJsonTypeText[] = "a command's arguments are sent as application/json";
inline constexpr char kBinaryTypeText[] = "this command's body is sent as application/octet-stream";
inline constexpr char kBodyTooLargeText[] = "request body too large";
inline constexpr char kBodyUnreadableText[] = "request body could not be read";

// A call runs only from the main view, with the application's origin, as a
// POST of a known command whose content type forces a CORS preflight
// (application/json for JSON commands, application/octet-stream for binary
// ones). An OPTIONS request from the same sender is answered as a preflight.
Admission admit(const Registry& registry, const IncomingCall& call);

// Reads a body in pieces through `read` (answers bytes read, 0 at the end,
// negative on failure) into `out`, refusing it once it would pass `limit`
// bytes. A failed read never passes on what was read so far. `size_hint`
// (the announced length, when there is one) sizes the buffer up front.
enum class BodyRead { Complete, TooLarge, Failed };
BodyRead read_body(const std::function<ssize_t(char* buffer, std::size_t size)>& read, std::size_t limit,
                   SecureText& out, std::size_t size_hint = 0);

}  // namespace corvane::bridge
