// The commands of this module, registered by name; their bodies call the
// state's functions.
#include "shortcuts/branding.h"

namespace corvane::shortcuts {

using bridge::ErrorCode;
using bridge::fail;

void register_shortcuts_commands(bridge::Registry& registry, BrandingState& state,
                                 std::shared_ptr<platform::Window> window, ShortcutEnvironment env) {
  // The handler keeps its own shared_ptr copy of the window. A null window is answered with
  // INTERNAL only after the argument has been read.
  registry.add("set_window_icon", [window](bridge::Invocation& in) -> bridge::Outcome {
    const std::string png_b64 = in.text("pngB64");
    if (!window) return fail(ErrorCode::Internal);
    if (auto done = set_window_icon(*window, png_b64); !done) return std::unexpected(done.error());
    return bridge::Json(nullptr);
  }, bridge::CommandOptions{.blocking = true});
  // The state is captured by reference while the environment is moved into the handler, so the
  // state must outlive the registry.
  registry.add("sync_shortcuts", [&state, env = std::move(env)](bridge::Invocation& in) -> bridge::Outcome {
    const std::string name = in.text("name");
    const std::string png_b64 = in.text("pngB64");
    if (auto done = sync_shortcuts(state, env, name, png_b64); !done) return std::unexpected(done.error());
    return bridge::Json(nullptr);
  }, bridge::CommandOptions{.blocking = true});
}

}  // namespace corvane::shortcuts
