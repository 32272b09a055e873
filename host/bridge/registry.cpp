/*
 * Implements the typed argument readers a command body uses, plus the table from name to command
 * spec. Each reader looks its key up in the parsed argument object. It throws an ArgumentError
 * naming the key when the key is missing or holds the wrong type, and Dispatcher::dispatch turns
 * that into a 400 answer. Registry keeps one spec per exact name; add and add_binary share that
 * table, so a name can be registered only once across both.
 */
#include "bridge/registry.h"

#include "bridge/wiped_json.h"

#include <limits>
#include <stdexcept>

namespace corvane::bridge {

Invocation::Invocation(std::string name, Json args, SecureText body,
                       std::map<std::string, std::string> headers, ChannelFactory* channels)
    : name_(std::move(name)),
      args_(std::move(args)),
      body_(std::move(body)),
      headers_(std::move(headers)),
      channels_(channels) {}

// Only the argument object is wiped here; the other members are left to their own destructors.
Invocation::~Invocation() { wipe_json(args_); }

const Json& Invocation::required(const std::string& key) const {
  const auto it = args_.find(key);
  // A missing key is an error for every reader built on required, including text and u64.
  if (it == args_.end()) throw ArgumentError{key, "missing required key " + key};
  return *it;
}

std::string Invocation::text(const std::string& key) const {
  const Json& v = required(key);
  if (!v.is_string()) throw ArgumentError{key, "expected a string"};
  return v.get<std::string>();
}

SecureString Invocation::secret_text(const std::string& key) const {
  const Json& v = required(key);
  if (!v.is_string()) throw ArgumentError{key, "expected a string"};
  // get_ref reads the stored string in place, so no plain std::string copy of the secret is made
  // on the way into the SecureString.
  return SecureString(v.get_ref<const std::string&>());
}

std::optional<std::string> Invocation::optional_text(const std::string& key) const {
  const auto it = args_.find(key);
  // Both a missing key and an explicit null give nullopt. Any other non-string value still throws.
  if (it == args_.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw ArgumentError{key, "expected a string"};
  return it->get<std::string>();
}

std::uint64_t Invocation::u64(const std::string& key) const {
  const Json& v = required(key);
  // Only non-negative integers pass: -1 is a signed number and 1.5 is a float, so both are
  // refused. 18446744073709551615 is accepted.
  if (!v.is_number_unsigned()) throw ArgumentError{key, "expected an unsigned 64-bit integer"};
  return v.get<std::uint64_t>();
}

std::uint32_t Invocation::u32(const std::string& key) const {
  const Json& v = required(key);
  // 4294967296 parses as unsigned but is above 4294967295, so it is refused with the 32-bit
  // message.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    throw ArgumentError{key, "expected an unsigned 32-bit integer"};
  }
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

std::vector<std::string> Invocation::texts(const std::string& key) const {
  const Json& v = required(key);
  if (!v.is_array()) throw ArgumentError{key, "expected a list of strings"};
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    // One non-string element refuses the whole list, and the strings gathered so far are dropped
    // with out.
    if (!item.is_string()) throw ArgumentError{key, "expected a list of strings"};
    out.push_back(item.get<std::string>());
  }
  return out;
}

const Json& Invocation::object(const std::string& key) const {
  const Json& v = required(key);
  if (!v.is_object()) throw ArgumentError{key, "expected an object"};
  return v;
}

std::shared_ptr<ProgressChannel> Invocation::channel(const std::string& key) const {
  const Json& v = required(key);
  const auto id = v.is_object() ? v.find("__channel") : v.end();
  // The argument must be an object holding an unsigned __channel, and a factory must be present.
  // {"__channel":7} opens channel 7; a bare 5, or a null factory, throws.
  if (!v.is_object() || id == v.end() || !id->is_number_unsigned() || channels_ == nullptr) {
    throw ArgumentError{key, "expected a progress channel"};
  }
  return channels_->open(id->get<std::uint64_t>());
}

std::optional<std::string> Invocation::header(const std::string& name) const {
  const auto it = headers_.find(name);
  if (it == headers_.end()) return std::nullopt;
  return it->second;
}

void Registry::add(const std::string& name, CommandBody body, CommandOptions options) {
  // emplace leaves an existing entry alone and reports false, which turns a duplicate name into a
  // logic_error.
  if (!commands_.emplace(name, CommandSpec{false, options, std::move(body)}).second) {
    throw std::logic_error("command registered twice: " + name);
  }
}

void Registry::add_binary(const std::string& name, CommandBody body, CommandOptions options) {
  if (!commands_.emplace(name, CommandSpec{true, options, std::move(body)}).second) {
    throw std::logic_error("command registered twice: " + name);
  }
}

const CommandSpec* Registry::find(const std::string& name) const {
  const auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> Registry::names() const {
  std::vector<std::string> out;
  // The names come out in the map's sorted order, e.g. "append" before "quick".
  for (const auto& [name, spec] : commands_) out.push_back(name);
  return out;
}

}  // namespace corvane::bridge
