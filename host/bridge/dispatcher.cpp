#include "bridge/dispatcher.h"

namespace corvane::bridge {
namespace {

Answer rejected(int status, std::string text) {
  return Answer{Answer::Kind::Rejected, status, "text/plain; charset=utf-8", std::move(text)};
}

Answer from_outcome(Outcome outcome) {
  if (!outcome) {
    return Answer{Answer::Kind::CommandFailed, 400, "application/json", outcome.error().to_json()};
  }
  if (auto* bytes = std::get_if<Bytes>(&*outcome)) {
    return Answer{Answer::Kind::Bytes, 200, "application/octet-stream",
                  std::string(bytes->begin(), bytes->end())};
  }
  try {
    return Answer{Answer::Kind::Json, 200, "application/json", std::get<Json>(*outcome).dump()};
  } catch (const nlohmann::json::exception&) {
    // A value that cannot be encoded, such as text that is not UTF-8.
    return Answer{Answer::Kind::CommandFailed, 400, "application/json",
                  CommandError(ErrorCode::Internal).to_json()};
  }
}

}  // namespace

std::string command_not_found_text(const std::string& name) {
  return "command " + name + " not found";
}

std::string argument_error_text(const std::string& command, const std::string& key,
                                const std::string& problem) {
  return "invalid args `" + key + "` for command `" + command + "`: " + problem;
}

Answer Dispatcher::dispatch(const Call& call, ChannelFactory* channels) const {
  const CommandSpec* spec = registry_.find(call.name);
  if (spec == nullptr) return rejected(404, command_not_found_text(call.name));

  Json args = Json::object();
  if (!spec->binary_body && !call.body.empty()) {
    args = Json::parse(call.body, nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
      return rejected(400, argument_error_text(call.name, "", "the argument object is not a JSON object"));
    }
  }
  Invocation invocation(call.name, std::move(args), spec->binary_body ? call.body : std::string(),
                        call.headers, channels);
  try {
    return from_outcome(spec->body(invocation));
  } catch (const ArgumentError& e) {
    return rejected(400, argument_error_text(call.name, e.key, e.problem));
  } catch (...) {
    return from_outcome(fail(ErrorCode::Internal));
  }
}

}  // namespace corvane::bridge
