/*
 * Turns a named call into an Answer. dispatch looks the name up in the registry and, for a
 * non-binary command, parses the body into a JSON argument object. It then runs the command body
 * inside an Invocation and maps its Outcome, or any exception it throws, to a status, content type
 * and body. CommandRunner picks one of two worker pools by the command's blocking option and
 * passes the dispatched answer to a callback on the worker thread.
 */
#include "bridge/dispatcher.h"

#include "bridge/wiped_json.h"

namespace corvane::bridge {
namespace {

// The caller chooses the status: 404 for an unknown name, 400 for bad arguments. The body is plain
// text.
Answer rejected(int status, std::string text) {
  return Answer{Answer::Kind::Rejected, status, "text/plain; charset=utf-8", SecureText(text)};
}

// Every command failure is status 400, with the error's JSON form as the body, e.g. "\"IO\"".
Answer failed(const CommandError& error) {
  return Answer{Answer::Kind::CommandFailed, 400, "application/json", SecureText(error.to_json())};
}

Answer from_outcome(Outcome outcome) {
  if (!outcome) return failed(outcome.error());
  // Raw bytes are copied byte for byte into a SecureText, so a result with zero bytes gives an
  // empty 200 body.
  if (auto* bytes = std::get_if<Bytes>(&*outcome)) {
    SecureText body;
    body.reserve(bytes->size());
    body.append(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return Answer{Answer::Kind::Bytes, 200, "application/octet-stream", std::move(body)};
  }
  Json& value = std::get<Json>(*outcome);
  try {
    // The value is encoded first and only then wiped. Wiping first would encode the cleared value.
    Answer answer{Answer::Kind::Json, 200, "application/json", dump_wiped(value)};
    wipe_json(value);
    return answer;
  } catch (const nlohmann::json::exception&) {
    // A value that cannot be encoded, such as text that is not UTF-8.
    wipe_json(value);
    // The value is wiped on this path too, and the caller gets INTERNAL instead of a partly
    // encoded body.
    return failed(ErrorCode::Internal);
  }
}

}  // namespace

std::string command_not_found_text(const std::string& name) {
  return "command " + name + " not found";
}

std::string argument_error_text(const std::string& command, const std::string& key,
                                const std::string& problem) {
  // For example, key "by", command "bump" and problem "expected a string" give "invalid args `by`
  // for command `bump`: expected a string". An empty key, used for whole-object problems, shows as
  // ``.
  return "invalid args `" + key + "` for command `" + command + "`: " + problem;
}

Answer Dispatcher::dispatch(Call call, ChannelFactory* channels) const {
  const CommandSpec* spec = registry_.find(call.name);
  // Lookup is exact, so "Session_set" or "session_set " is answered 404 and no command runs.
  if (spec == nullptr) return rejected(404, command_not_found_text(call.name));

  // An empty body counts as {}. A command that needs keys then fails through its own argument
  // readers.
  Json args = Json::object();
  if (!spec->binary_body) {
    if (!call.body.empty()) {
      args = parse_wiped(call.body.view());
      // Malformed text comes back discarded. Valid JSON that is an array or a plain value is
      // refused the same way.
      if (args.is_discarded() || !args.is_object()) {
        wipe_json(args);
        return rejected(400, argument_error_text(call.name, "", "the argument object is not a JSON object"));
      }
    }
    // The raw text is wiped once parsed, so only args holds the arguments from here on. A binary
    // command keeps its body raw.
    call.body.wipe();
  }
  Invocation invocation(call.name, std::move(args), std::move(call.body), std::move(call.headers), channels);
  try {
    // An ArgumentError becomes a Rejected 400 naming the key. Any other exception becomes a
    // CommandFailed INTERNAL.
    return from_outcome(spec->body(invocation));
  } catch (const ArgumentError& e) {
    return rejected(400, argument_error_text(call.name, e.key, e.problem));
  } catch (...) {
    return failed(ErrorCode::Internal);
  }
}

CommandRunner::CommandRunner(const Registry& registry, unsigned command_threads, unsigned blocking_threads)
    : dispatcher_(registry), commands_(command_threads), blocking_(blocking_threads) {}

void CommandRunner::run(Call call, std::shared_ptr<ChannelFactory> channels, std::function<void(Answer)> done) {
  const CommandSpec* spec = dispatcher_.registry().find(call.name);
  // An unknown name still goes to the command pool, and dispatch rejects it there.
  WorkerPool& pool = spec != nullptr && spec->options.blocking ? blocking_ : commands_;
  // The lambda owns the call, the shared channel factory and the callback, so all three outlive
  // run's return until done has been called. It is mutable because the call is moved out of it.
  pool.submit([this, call = std::move(call), channels = std::move(channels), done = std::move(done)]() mutable {
    done(dispatcher_.dispatch(std::move(call), channels.get()));
  });
}

}  // namespace corvane::bridge
