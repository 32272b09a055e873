/*
 * Bundles what provisioning commands share: storage, the opener, options, the command lock, the
 * cancel flag and an access slot under its own mutex. load_state and save_state resolve the sealed
 * path from storage and hand it to the set-up state file routines.
 */
#include "provision/provision_state.h"

namespace corvane::provision {

ProvisionState::ProvisionState(std::shared_ptr<storage::Storage> storage, std::shared_ptr<platform::Opener> opener,
                               ProvisionOptions options)
    : storage_(std::move(storage)), opener_(std::move(opener)), options_(std::move(options)) {}

std::int64_t ProvisionState::now() const {
  // A set unix_now hook overrides the system clock, so tests control time.
  if (options_.unix_now) return options_.unix_now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<std::filesystem::path> ProvisionState::state_path() const { return setup_state_path(*storage_); }

std::optional<SupabaseAccess> ProvisionState::take_slot_access() {
  std::lock_guard lock(slot_mutex_);
  // Moving out of an optional leaves it engaged, so the reset is needed for the slot to read empty
  // afterwards.
  std::optional<SupabaseAccess> access = std::move(slot_);
  slot_.reset();
  return access;
}

void ProvisionState::put_slot_access(SupabaseAccess access) {
  std::lock_guard lock(slot_mutex_);
  slot_ = std::move(access);
}

bool ProvisionState::slot_holds_access() const {
  std::lock_guard lock(slot_mutex_);
  return slot_.has_value();
}

Result<HttpClient> ProvisionState::new_client(std::vector<std::string> also_allowed) const {
  // Putting the Management API base first means every client can reach it, whatever the caller
  // passes.
  also_allowed.insert(also_allowed.begin(), options_.settings.management_api_base);
  return HttpClient::build(also_allowed, options_.http);
}

Result<std::optional<SetupState>> load_state(ProvisionState& state) {
  auto path = state.state_path();
  // The path error (IO without a data directory) is passed on unchanged.
  if (!path) return bridge::fail(path.error());
  return load_setup_state(state.storage(), *path);
}

Result<void> save_state(ProvisionState& state, const SetupState& setup) {
  auto path = state.state_path();
  if (!path) return bridge::fail(path.error());
  return save_setup_state(state.storage(), *path, setup);
}

}  // namespace corvane::provision
