// ProvisionState: the managed state that all provisioning commands share. It
// serialises every read-modify-write of the set-up state, carries the cancel
// flag that provision_oauth_cancel sets, and keeps an access to the Supabase
// account in memory while no set-up state exists.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/guarded.h"
#include "platform/platform.h"
#include "provision/http/http.h"
#include "provision/settings.h"
#include "provision/setup_state.h"
#include "storage/storage.h"

namespace corvane::provision {

inline constexpr std::chrono::seconds kListenerDeadline{600};

// What a ProvisionState is built with besides storage and the opener.
struct ProvisionOptions {
  Settings settings = Settings::deployment();
  // Tests only: the certificate authority of their loopback doubles.
  HttpClientOptions http;
  // Unix time in seconds; tests move it.
  std::function<std::int64_t()> unix_now;
  // How long a sign-in waits for the browser to come back.
  std::chrono::milliseconds listener_deadline = kListenerDeadline;
  // The application's resource directory: the folder that holds "resources"
  // (with the server bundle in resources/server); none when it is unknown.
  std::optional<std::filesystem::path> resource_directory;
};

class ProvisionState {
 public:
  ProvisionState(std::shared_ptr<storage::Storage> storage, std::shared_ptr<platform::Opener> opener,
                 ProvisionOptions options = {});

  storage::Storage& storage() { return *storage_; }
  platform::Opener& opener() { return *opener_; }
  const Settings& settings() const { return options_.settings; }
  std::chrono::milliseconds listener_deadline() const { return options_.listener_deadline; }
  const std::optional<std::filesystem::path>& resource_directory() const { return options_.resource_directory; }
  std::int64_t now() const;

  // The path of the set-up state file; IO when there is no data directory.
  Result<std::filesystem::path> state_path() const;

  // Runs fn() holding the provisioning lock: a command holds it from its load
  // to its save, a run for its whole length. INTERNAL when an earlier holder
  // failed with an exception (the lock is then poisoned for the run).
  template <typename Fn>
  auto locked(Fn&& fn) {
    return lock_.with([&](Unit&) { return fn(); });
  }

  // Set by provision_oauth_cancel without the lock; cleared when a sign-in or
  // a run starts; read by the loopback listener and the run's step loop.
  std::atomic<bool>& cancel_flag() { return cancel_; }
  void request_cancel() { cancel_.store(true); }
  void clear_cancel() { cancel_.store(false); }
  bool cancel_requested() const { return cancel_.load(); }

  // The in-memory access, used while no set-up state exists.
  std::optional<SupabaseAccess> take_slot_access();
  void put_slot_access(SupabaseAccess access);
  bool slot_holds_access() const;

  // A fresh client for one command (or one step of a run) that may reach the
  // given URLs' origins. The Management API's origin is always allowed.
  Result<HttpClient> new_client(std::vector<std::string> also_allowed = {}) const;

 private:
  struct Unit {};
  std::shared_ptr<storage::Storage> storage_;
  std::shared_ptr<platform::Opener> opener_;
  ProvisionOptions options_;
  bridge::Guarded<Unit> lock_;
  std::atomic<bool> cancel_{false};
  mutable std::mutex slot_mutex_;
  std::optional<SupabaseAccess> slot_;
};

// Loads the set-up state from its file: nullopt when there is none.
Result<std::optional<SetupState>> load_state(ProvisionState& state);
// Saves the set-up state to its file.
Result<void> save_state(ProvisionState& state, const SetupState& setup);

}  // namespace corvane::provision
