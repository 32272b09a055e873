// The commands of this module, registered by name; their bodies call the
// state's functions.
#include "session/session_state.h"

namespace corvane::session {

using bridge::ErrorCode;
using bridge::fail;

void register_session_commands(bridge::Registry& registry, SessionState& state) {
  using bridge::Invocation;
  using bridge::Json;
  using bridge::Outcome;

  // Any key may be looked up because get does not check it, so an empty or malformed key simply
  // answers null.
  registry.add("session_get", [&state](Invocation& in) -> Outcome {
    const auto key = in.text("key");
    auto value = state.get(key);
    if (!value) return fail(value.error());
    // A missing key answers JSON null, which stays distinct from an empty string value.
    if (!*value) return Json(nullptr);
    return Json((*value)->str());
  }, bridge::CommandOptions{.secret_answer = true});
  registry.add("session_set", [&state](Invocation& in) -> Outcome {
    const auto key = in.text("key");
    // The value arrives as a SecureString. SessionState::set checks the key and applies the
    // limits, and fail passes on its NOT_ALLOWED or IO error.
    const SecureString value = in.secret_text("value");
    auto done = state.set(key, value.view());
    if (!done) return fail(done.error());
    return Json(nullptr);
  });
  registry.add("session_remove", [&state](Invocation& in) -> Outcome {
    const auto key = in.text("key");
    auto done = state.remove(key);
    if (!done) return fail(done.error());
    return Json(nullptr);
  });
  registry.add("session_clear", [&state](Invocation&) -> Outcome {
    auto done = state.clear();
    if (!done) return fail(done.error());
    return Json(nullptr);
  });
}

}  // namespace corvane::session
