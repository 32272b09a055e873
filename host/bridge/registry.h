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

// Thrown while reading arguments; the dispatcher turns it into the shell's
// argument-error text before the command's body runs.
struct ArgumentError {
  std::string key;
  std::string problem;
};

// One call as a command body sees it.
class Invocation {
 public:
  Invocation(std::string name, Json args, std::string body,
             std::map<std::string, std::string> headers, ChannelFactory* channels);

  const std::string& name() const { return name_; }

  std::string text(const std::string& key) const;
  std::optional<std::string> optional_text(const std::string& key) const;
  std::uint64_t u64(const std::string& key) const;
  std::uint32_t u32(const std::string& key) const;
  std::vector<std::string> texts(const std::string& key) const;
  const Json& object(const std::string& key) const;
  std::shared_ptr<ProgressChannel> channel(const std::string& key) const;

  // Binary requests: the raw body and the request headers (lower-case names).
  const std::string& body() const { return body_; }
  std::optional<std::string> header(const std::string& name) const;

 private:
  const Json& required(const std::string& key) const;

  std::string name_;
  Json args_;
  std::string body_;
  std::map<std::string, std::string> headers_;
  ChannelFactory* channels_;
};

using CommandBody = std::function<Outcome(Invocation&)>;

struct CommandSpec {
  // A binary command takes a raw body instead of an argument object.
  bool binary_body = false;
  CommandBody body;
};

class Registry {
 public:
  void add(const std::string& name, CommandBody body);
  void add_binary(const std::string& name, CommandBody body);
  const CommandSpec* find(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandSpec> commands_;
};

}  // namespace corvane::bridge
