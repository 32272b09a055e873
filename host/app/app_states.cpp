#include "app/app_states.h"

#include "connection/connection_state.h"
#include "device/device_state.h"
#include "guides/guides.h"
#include "session/session_state.h"
#include "shortcuts/branding.h"
#include "updates/updates.h"

namespace corvane::app {

// Members are constructed in declaration order, which is the creation order
// of the managed states.
struct AppStates::Modules {
  device::DeviceState device;
  connection::ConnectionState connection;
  session::SessionState session;
  shortcuts::BrandingState branding;
  guides::Guides guides;

  Modules(const std::shared_ptr<storage::Storage>& storage, const platform::Facilities& facilities,
          const std::filesystem::path& resource_directory)
      : device(*storage),
        connection(*storage),
        session(storage),
        branding(),
        guides(resource_directory, facilities.opener) {}
};

AppStates::AppStates(platform::Facilities facilities_in, storage::Environment env,
                     std::filesystem::path resource_directory_in)
    : facilities(std::move(facilities_in)),
      resource_directory(std::move(resource_directory_in)),
      storage(std::make_shared<storage::Storage>(facilities.key_store, std::move(env))),
      modules(std::make_unique<Modules>(storage, facilities, resource_directory)) {}

AppStates::~AppStates() = default;

void AppStates::register_commands(bridge::Registry& registry) {
  device::register_device_commands(registry, modules->device, *facilities.system);
  connection::register_connection_commands(registry, modules->connection);
  session::register_session_commands(registry, modules->session);
  shortcuts::register_shortcuts_commands(registry, modules->branding, facilities.window,
                                         shortcuts::ShortcutEnvironment::of_process(*storage));
  updates::register_updates_commands(registry);
  guides::register_guides_commands(registry, modules->guides);
}

}  // namespace corvane::app
