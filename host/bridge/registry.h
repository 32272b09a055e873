// Commands by name. Each module registers its own commands next to its state
// (register_<module>_commands(Registry&)); the transport knows none of them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/command_error.h"
#include "common/secure_bytes.h"

namespace corvane::bridge {

using Json = nlohmann::ordered_json;  // results keep the order their keys were written in
using Bytes = std::vector<std::uint8_t>;

// What a successful command answers: a JSON value or raw bytes.
using Reply = std::variant<Json, Bytes>;
using Outcome = Result<Reply>;

// One-way message channel to the interface. Messages arrive in the order sent
// and before the command's answer.
class ProgressChannel {
 public:
  virtual ~ProgressChannel() = default;
  virtual void send(const Json& message) = 0;
};

// Creates the channel for an `onProgress` argument ({"__channel": id}).
class ChannelFactory {
 public:
  virtual ~ChannelFactory() = default;
  virtual std::shared_ptr<ProgressChannel> open(std::uint64_t channel_id) = 0;
};

// One call as a command body sees it. The argument object and the raw body
// are wiped when the invocation ends.
class Invocation {
 public:
  Invocation(std::string name, Json args, SecureText body,
             std::map<std::string, std::string> headers, ChannelFactory* channels);
  ~Invocation();
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;

  const std::string& name() const { return name_; }

  std::string text(const std::string& key) const;
  // A text argument that is a secret (a token, a session value, a message to sign).
  SecureString secret_text(const std::string& key) const;
  std::optional<std::string> optional_text(const std::string& key) const;
  std::uint64_t u64(const std::string& key) const;
  std::uint32_t u32(const std::string& key) const;
  std::vector<std::string> texts(const std::string& key) const;
  const Json& object(const std::string& key) const;
  std::shared_ptr<ProgressChannel> channel(const std::string& key) const;

  // Binary requests: the raw body and the request headers (lower-case names).
  std::string_view body() const { return body_.view(); }
  std::optional<std::string> header(const std::string& name) const;

 private:
  const Json& required(const std::string& key) const;

  std::string name_;
  Json args_;
  SecureText body_;
  std::map<std::string, std::string> headers_;
  ChannelFactory* channels_;
};

using CommandBody = std::function<Outcome(Invocation&)>;

// The largest request body a command takes unless it says otherwise: a
// piece of 8 MiB and room for its argument object around it.
inline constexpr std::size_t kDefaultMaxBodyBytes = 8u * 1024 * 1024 + 64 * 1024;

struct CommandOptions {
  // The command waits on files, panels, images, hashing or the network: it
  // runs on the pool for blocking work, so it never holds up quick commands.
  bool blocking = false;
  // Longer request bodies are refused by the transport before they are read.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // The answer itself is a secret; tools print it only when asked to.
  bool secret_answer = false;
};

struct CommandSpec {
  // A binary command takes a raw body instead of an argument object.
  bool binary_body = false;
  CommandOptions options;
  CommandBody body;
};

class Registry {
 public:
  void add(const std::string& name, CommandBody body, CommandOptions options = {});
  void add_binary(const std::string& name, CommandBody body, CommandOptions options = {});
  const CommandSpec* find(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandSpec> commands_;
};

}  // namespace corvane::bridge
