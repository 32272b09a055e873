// name, args, headers, body → answer. Plain C++: the WebKit transport, the
// headless runner and the tests all call it the same way.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "bridge/registry.h"

namespace corvane::bridge {

struct Call {
  std::string name;
  std::string body;  // the JSON argument object, or raw bytes for a binary command
  std::map<std::string, std::string> headers;  // lower-case names
};

struct Answer {
  enum class Kind { Json, Bytes, CommandFailed, Rejected };
  Kind kind = Kind::Rejected;
  int status = 500;
  std::string content_type;
  std::string body;
};

// The shell's own texts for calls it rejects before any command runs.
std::string command_not_found_text(const std::string& name);
std::string argument_error_text(const std::string& command, const std::string& key,
                                const std::string& problem);

class Dispatcher {
 public:
  explicit Dispatcher(const Registry& registry) : registry_(registry) {}
  Answer dispatch(const Call& call, ChannelFactory* channels) const;

 private:
  const Registry& registry_;
};

}  // namespace corvane::bridge
