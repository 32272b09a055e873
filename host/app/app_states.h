// The managed states of the host, created once at start in a fixed order and
// kept for the whole process, and the registration of every module's commands.
// The windowed application and the headless runner build the same states.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "bridge/registry.h"
#include "platform/platform.h"
#include "common/version.h"
#include "storage/storage.h"

namespace corvane::app {

struct AppStates {
  // provision_trusted_ca_pem: certificates that provisioning trusts instead of
  // the system's; only builds made for automated tests pass it.
  AppStates(platform::Facilities facilities, storage::Environment env, std::filesystem::path resource_directory,
            std::string provision_trusted_ca_pem = {});
  ~AppStates();

  platform::Facilities facilities;
  std::filesystem::path resource_directory;
  std::shared_ptr<storage::Storage> storage;

  // Managed states, in creation order.
  struct Modules;
  std::unique_ptr<Modules> modules;

  void register_commands(bridge::Registry& registry);
};

// The product's identity, fixed at build time.
inline constexpr char kProductName[] = "Corvane";
inline constexpr char kApplicationId[] = "com.corvane.desktop";

}  // namespace corvane::app
