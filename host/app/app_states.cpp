/*
 * Builds every managed state of the host once and wires them together. States are created in the
 * declaration order of Modules, and all of them share one Storage: some take a reference to it,
 * others share its ownership. The files state reads the branding's display name only when it needs
 * it, and the session's clear hooks cancel uploads and drop cached previews. register_commands
 * then hands each state to its module's command registration, so it needs the Modules that the
 * constructor built.
 */
#include "app/app_states.h"

#include "connection/connection_state.h"
#include "device/device_state.h"
#include "files/files_state.h"
#include "guides/guides.h"
#include "preview_cache/preview_cache_state.h"
#include "provision/commands.h"
#include "session/session_state.h"
#include "shortcuts/branding.h"
#include "updates/updates.h"
#include "upload_files/upload_files_state.h"

namespace corvane::app {

// Members are constructed in declaration order, which is the creation order
// of the managed states.
struct AppStates::Modules {
  device::DeviceState device;
  connection::ConnectionState connection;
  provision::ProvisionState provision;
  session::SessionState session;
  files::FilesState files;
  upload_files::UploadFilesState uploads;
  preview_cache::PreviewCacheState previews;
  // Declared after files, yet the lambda given to files reads it; that holds only because the
  // lambda runs after the whole Modules object exists, so it must never be called during
  // construction.
  shortcuts::BrandingState branding;
  guides::Guides guides;

  // storage must be non-null: device and connection dereference it at once, while provision,
  // session and previews keep a shared pointer to it.
  Modules(const std::shared_ptr<storage::Storage>& storage, const platform::Facilities& facilities,
          const std::optional<std::string>& home, const std::filesystem::path& resource_directory,
          provision::ProvisionOptions provision_options)
      : device(*storage),
        connection(*storage),
        provision(storage, facilities.opener, std::move(provision_options)),
        session(storage),
        // The save panel starts in a folder named after the display name, read when a save happens.
        files(facilities.panels, facilities.opener, [this] { return branding.display_name(); },
              home ? std::optional<std::filesystem::path>(*home) : std::nullopt),
        uploads(facilities.panels),
        previews(storage),
        branding(),
        guides(resource_directory, facilities.opener) {
    // Signing out cancels every upload handle and deletes every cached preview.
    session.add_clear_hook([this] { return uploads.cancel_all(); });
    // Both hooks reach uploads and previews through this. Members are destroyed in reverse order,
    // so session outlives uploads and previews and its hooks must not run while Modules is being
    // destroyed.
    session.add_clear_hook([this] { return previews.clear(); });
  }
};

namespace {

// With main's executable_directory() / "resources", for example /opt/app/resources, the options'
// resource_directory becomes /opt/app.
provision::ProvisionOptions provision_options(const std::filesystem::path& resource_directory,
                                              std::string trusted_ca_pem) {
  provision::ProvisionOptions options;
  // The resources folder lies in the application's resource directory.
  options.resource_directory = resource_directory.parent_path();
  options.http.trusted_ca_pem = std::move(trusted_ca_pem);
  return options;
}

}  // namespace

// The initialisers use the members facilities and resource_directory, not the moved-from
// parameters; that is correct only because those members are declared before storage and modules.
AppStates::AppStates(platform::Facilities facilities_in, storage::Environment env,
                     std::filesystem::path resource_directory_in, std::string provision_trusted_ca_pem)
    : facilities(std::move(facilities_in)),
      resource_directory(std::move(resource_directory_in)),
      storage(std::make_shared<storage::Storage>(facilities.key_store, env)),
      modules(std::make_unique<Modules>(storage, facilities, env.home, resource_directory,
                                        provision_options(resource_directory, std::move(provision_trusted_ca_pem)))) {}

// Defined here, where Modules is complete, because unique_ptr<Modules> cannot destroy an
// incomplete type in the header.
AppStates::~AppStates() = default;

void AppStates::register_commands(bridge::Registry& registry) {
  device::register_device_commands(registry, modules->device, *facilities.system);
  connection::register_connection_commands(registry, modules->connection);
  // Provisioning learns the backend address from the saved connection: a load error is passed on,
  // no saved connection gives nullopt, otherwise its backend_url.
  provision::register_provision_commands(registry, modules->provision,
                                         [this]() -> bridge::Result<std::optional<std::string>> {
                                           auto saved = connection::connection_load(modules->connection);
                                           if (!saved) return bridge::fail(saved.error());
                                           if (!*saved) return std::nullopt;
                                           return (*saved)->backend_url;
                                         });
  session::register_session_commands(registry, modules->session);
  files::register_files_commands(registry, modules->files);
  upload_files::register_upload_files_commands(registry, modules->uploads);
  // The preview commands also receive the files state, so both must stay alive as long as the
  // registry.
  preview_cache::register_preview_cache_commands(registry, modules->previews, modules->files);
  shortcuts::register_shortcuts_commands(registry, modules->branding, facilities.window,
                                         shortcuts::ShortcutEnvironment::of_process(*storage));
  // Only the updates commands take no managed state.
  updates::register_updates_commands(registry);
  guides::register_guides_commands(registry, modules->guides);
}

}  // namespace corvane::app
