// Updates. On this platform new versions are installed by hand, so the check
// never offers an update and installing is refused; the commands keep their
// full contract so the interface can call them the same way everywhere.
#pragma once

#include <string_view>

#include "bridge/registry.h"

namespace corvane::updates {

// The update offer (an object with `version`), or null when nothing is
// offered; always null here.
bridge::Result<bridge::Json> update_check();

// Installs the offered version; always NOT_ALLOWED here, and nothing is
// downloaded or changed.
bridge::Result<void> update_install(std::string_view version);

// Registers update_check and update_install. No state.
void register_updates_commands(bridge::Registry& registry);

}  // namespace corvane::updates
