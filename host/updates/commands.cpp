// The commands of this module, registered by name; their bodies call the
// state's functions.
#include "updates/updates.h"

namespace corvane::updates {

void register_updates_commands(bridge::Registry& registry) {
  registry.add("update_check", [](bridge::Invocation&) -> bridge::Outcome {
    auto offer = update_check();
    if (!offer) return std::unexpected(offer.error());
    return *offer;
  });
  registry.add("update_install", [](bridge::Invocation& in) -> bridge::Outcome {
    const std::string version = in.text("version");
    if (auto done = update_install(version); !done) return std::unexpected(done.error());
    return bridge::Json(nullptr);
  });
}

}  // namespace corvane::updates
