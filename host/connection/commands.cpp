// The commands of this module, registered by name; their bodies call the
// state's functions.
#include "connection/connection_state.h"

namespace corvane::connection {

using bridge::ErrorCode;
using bridge::fail;

// Registers five commands. Every lambda except the first captures state by reference, so state
// must outlive the registry's use of them. A failed Result becomes a failure with the same error
// code.
void register_connection_commands(bridge::Registry& registry, ConnectionState& state) {
  registry.add("connection_parse", [](bridge::Invocation& in) -> bridge::Outcome {
    // The code is read as secret text, and the command is marked secret_answer because its answer
    // carries the parsed secret.
    const SecureString code = in.secret_text("code");
    auto parsed = connection_parse(code.view());
    if (!parsed) return fail(parsed.error());
    return bridge::Json{{"backendUrl", parsed->backend_url},
                        {"publishableKey", parsed->publishable_key},
                        {"secret", parsed->secret.str()}};
  }, bridge::CommandOptions{.secret_answer = true});
  registry.add("connection_save", [&state](bridge::Invocation& in) -> bridge::Outcome {
    const std::string backend_url = in.text("backendUrl");
    const std::string publishable_key = in.text("publishableKey");
    if (auto saved = connection_save(state, backend_url, publishable_key); !saved) return fail(saved.error());
    return bridge::Json(nullptr);
  });
  registry.add("connection_load", [&state](bridge::Invocation&) -> bridge::Outcome {
    auto record = connection_load(state);
    if (!record) return fail(record.error());
    // An absent record answers JSON null, which is distinct from a failure.
    if (!*record) return bridge::Json(nullptr);
    return bridge::Json{{"backendUrl", (*record)->backend_url}, {"publishableKey", (*record)->publishable_key}};
  });
  registry.add("connection_clear", [&state](bridge::Invocation&) -> bridge::Outcome {
    if (auto cleared = connection_clear(state); !cleared) return fail(cleared.error());
    return bridge::Json(nullptr);
  });
  registry.add("connection_code_file", [&state](bridge::Invocation&) -> bridge::Outcome {
    auto code = connection_code_file(state);
    if (!code) return fail(code.error());
    if (!*code) return bridge::Json(nullptr);
    // The first dereference unwraps the Result and the second unwraps the optional code text.
    return bridge::Json(**code);
  });
}

}  // namespace corvane::connection
