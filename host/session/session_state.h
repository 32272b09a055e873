// The session store: the interface's sign-in session as key-value texts, kept
// in memory and in one sealed file in the data directory, and the commands
// session_get, session_set, session_remove and session_clear.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "bridge/guarded.h"
#include "bridge/registry.h"
#include "session/session_file.h"
#include "storage/storage.h"

namespace corvane::session {

using bridge::Result;

inline constexpr std::size_t kMaxKeyBytes = 256;
inline constexpr std::size_t kMaxValueBytes = 256 * 1024;
// The sum of the byte lengths of all keys and values.
inline constexpr std::size_t kMaxStoreBytes = 1024 * 1024;

// Something else that belongs to the signed-in user and ends with
// session_clear (open upload handles, cached previews). A hook takes its own
// state's lock; it runs with no other lock held.
using ClearHook = std::function<Result<void>()>;

// NOT_ALLOWED unless the key has 1 to 256 bytes of valid UTF-8 with no control
// character (code points below 32 and 127 to 159).
Result<void> check_key(std::string_view key);

class SessionState {
 public:
  explicit SessionState(std::shared_ptr<storage::Storage> storage);

  // The value, or nullopt when the key is not in the store.
  Result<std::optional<SecureString>> get(std::string_view key);
  // NOT_ALLOWED for a bad key, a value over 256 KiB or a store over 1 MiB after
  // the change; otherwise the store and the file change together or not at all.
  Result<void> set(std::string_view key, std::string_view value);
  // Removing a missing key is not an error. When the file cannot be written the
  // key stays removed from memory and the write's failure is answered.
  Result<void> remove(std::string_view key);
  // Runs the clear hooks in the order they were added, then empties the store
  // and deletes the session file. Everything is cleared even when one part
  // fails; the first failure (the session file's first) is answered.
  Result<void> clear();

  // Registers what session_clear must also end. Modules that own such state
  // register here when they are created; this module needs no change for them.
  void add_clear_hook(ClearHook hook);

 private:
  struct Data {
    bool loaded = false;
    std::filesystem::path path;
    Store store;
    std::size_t total_bytes = 0;
  };

  Result<void> load(Data& data);
  Result<void> write(Data& data);

  std::shared_ptr<storage::Storage> storage_;
  bridge::Guarded<Data> data_;
  std::mutex hooks_mutex_;
  std::vector<ClearHook> clear_hooks_;
};

// session_get, session_set, session_remove and session_clear.
void register_session_commands(bridge::Registry& registry, SessionState& state);

}  // namespace corvane::session
