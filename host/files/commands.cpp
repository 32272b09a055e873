// The commands of this module, registered by name; their bodies call the
// state's functions.
#include "files/files_state.h"

namespace corvane::files {

using bridge::ErrorCode;
using bridge::fail;

// Both handlers capture state by reference, so state must outlive every use of the registry.
void register_files_commands(bridge::Registry& registry, FilesState& state) {
  // Options are checked before the bytes are decoded, and both happen before any panel is shown,
  // so bad input fails without a panel. The answer is the saved path, or JSON null when the user
  // closed the panel.
  registry.add("save_file", [&state](bridge::Invocation& in) -> bridge::Outcome {
    const auto default_name = in.text("defaultName");
    const auto bytes_b64 = in.text("bytesB64");
    const auto filter_name = in.text("filterName");
    const auto extensions = in.texts("extensions");
    auto options = check_save_options(default_name, filter_name, extensions);
    if (!options) return fail(options.error());
    auto bytes = decode_save_bytes(bytes_b64);
    if (!bytes) return fail(bytes.error());
    auto saved = state.save_bytes(*options, *bytes);
    if (!saved) return fail(saved.error());
    return *saved ? bridge::Json(**saved) : bridge::Json(nullptr);
  }, bridge::CommandOptions{.blocking = true, .max_body_bytes = kMaxSaveBodyBytes});
  registry.add("show_in_folder", [&state](bridge::Invocation& in) -> bridge::Outcome {
    const auto path = in.text("path");
    if (auto shown = state.show_in_folder(path); !shown) return fail(shown.error());
    return bridge::Json(nullptr);
  }, bridge::CommandOptions{.blocking = true});
}

}  // namespace corvane::files
