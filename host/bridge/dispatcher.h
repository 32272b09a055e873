// name, args, headers, body → answer. Plain C++: the WebKit transport, the
// headless runner and the tests all call it the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bridge/registry.h"
#include "bridge/worker_pool.h"
#include "common/secure_bytes.h"

namespace corvane::bridge {

struct Call {
  std::string name;
  SecureText body;  // the JSON argument object, or raw bytes for a binary command
  std::map<std::string, std::string> headers;  // lower-case names
};

struct Answer {
  enum class Kind { Json, Bytes, CommandFailed, Rejected };
  Kind kind = Kind::Rejected;
  int status = 500;
  std::string content_type;
  SecureText body;
};

// The shell's own texts for calls it rejects before any command runs.
std::string command_not_found_text(const std::string& name);
std::string argument_error_text(const std::string& command, const std::string& key,
                                const std::string& problem);

class Dispatcher {
 public:
  explicit Dispatcher(const Registry& registry) : registry_(registry) {}
  // The call's body is moved into the command and wiped when it ends.
  Answer dispatch(Call call, ChannelFactory* channels) const;
  const Registry& registry() const { return registry_; }

 private:
  const Registry& registry_;
};

// Runs calls off the caller's thread: quick commands on the command threads,
// commands registered as blocking on a pool of their own, so slow file,
// panel, image or network work never holds up a quick command.
class CommandRunner {
 public:
  explicit CommandRunner(const Registry& registry, unsigned command_threads = 8, unsigned blocking_threads = 8);

  // `done` receives the answer on the thread that ran the command; the
  // channel factory lives until then.
  void run(Call call, std::shared_ptr<ChannelFactory> channels, std::function<void(Answer)> done);
  const Dispatcher& dispatcher() const { return dispatcher_; }

 private:
  Dispatcher dispatcher_;
  WorkerPool commands_;
  WorkerPool blocking_;
};

}  // namespace corvane::bridge
