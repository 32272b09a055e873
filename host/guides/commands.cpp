// The commands of this module, registered by name; their bodies call the
// state's functions.
#include "guides/guides.h"

namespace corvane::guides {

using bridge::ErrorCode;
using bridge::fail;

// Both lambdas capture guides by reference, so the Guides object must outlive every dispatch
// through this registry.
void register_guides_commands(bridge::Registry& registry, const Guides& guides) {
  registry.add("open_guide", [&guides](bridge::Invocation& in) -> bridge::Outcome {
    const std::string key = in.text("guide");
    const auto guide = find_guide(key);
    // The key is resolved before Guides is touched, so an unknown key throws the argument error
    // and nothing is opened. A failed open becomes the answer's error, and success answers JSON
    // null.
    if (!guide) throw bridge::ArgumentError{"guide", "unknown guide"};
    if (auto done = guides.open_guide(*guide); !done) return std::unexpected(done.error());
    return bridge::Json(nullptr);
  }, bridge::CommandOptions{.blocking = true});
  registry.add("open_provider_site", [&guides](bridge::Invocation& in) -> bridge::Outcome {
    const std::string key = in.text("provider");
    const auto provider = find_provider(key);
    // Only the fixed table's address reaches the opener; the page's text never does.
    if (!provider) throw bridge::ArgumentError{"provider", "unknown provider"};
    if (auto done = guides.open_provider_site(*provider); !done) return std::unexpected(done.error());
    return bridge::Json(nullptr);
  }, bridge::CommandOptions{.blocking = true});
}

}  // namespace corvane::guides
