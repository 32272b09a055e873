// The saved server connection and the commands around it. ConnectionState
// holds no data: its lock keeps a save, a load and a clear of the record file
// from interleaving.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command_error.h"
#include "bridge/guarded.h"
#include "bridge/registry.h"
#include "connection/connection_code.h"
#include "storage/storage.h"

namespace corvane::connection {

class ConnectionState {
 public:
  // The machine directory is where "connection-code.txt" is looked for; tests
  // pass a folder of their own.
  explicit ConnectionState(storage::Storage& storage,
                           std::filesystem::path machine_directory = storage::machine_directory())
      : storage_(storage), machine_directory_(std::move(machine_directory)) {}

  storage::Storage& storage() { return storage_; }
  const std::filesystem::path& machine_directory() const { return machine_directory_; }

  // Runs fn() under the state's lock; INTERNAL when the lock is poisoned.
  template <typename Fn>
  auto locked(Fn&& fn) {
    return lock_.with([&](Unit&) { return fn(); });
  }

 private:
  struct Unit {};
  storage::Storage& storage_;
  std::filesystem::path machine_directory_;
  bridge::Guarded<Unit> lock_;
};

// Pure check of a code; nothing is stored.
Result<ConnectionCode> connection_parse(std::string_view code);
// INVALID_CODE for a field that breaks its rule; IO when the record cannot be written.
Result<void> connection_save(ConnectionState& state, std::string_view backend_url, std::string_view publishable_key);
// nullopt when no valid record exists (absent, damaged or copied from elsewhere).
Result<std::optional<ConnectionRecord>> connection_load(ConnectionState& state);
Result<void> connection_clear(ConnectionState& state);
// The code deployed by an administrator of the machine, or nullopt.
Result<std::optional<std::string>> connection_code_file(ConnectionState& state);

// connection_parse, connection_save, connection_load, connection_clear and
// connection_code_file.
void register_connection_commands(bridge::Registry& registry, ConnectionState& state);

}  // namespace corvane::connection
