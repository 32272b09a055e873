/*
 * Keeps the session store in memory inside the guarded Data and in the sealed session file,
 * loading it on the first call and rewriting the whole file after each change. get, set, remove
 * and clear's store step each run under data_.with, so they are serialized and loading always
 * comes before any lookup. set checks the key and the byte limits against the running total_bytes
 * before changing the map, then writes and puts the old state back if writing fails; remove
 * forgets the key even when writing fails. clear runs the registered hooks with no lock held, then
 * empties the store and deletes the file without needing to read it.
 */
#include "session/session_state.h"

namespace corvane::session {
namespace {

using bridge::ErrorCode;
using bridge::fail;

// Counts the bytes that kMaxStoreBytes limits: each key's length plus its value's.
std::size_t store_bytes(const Store& store) {
  std::size_t total = 0;
  for (const auto& [key, value] : store) total += key.size() + value.str().size();
  return total;
}

}  // namespace

Result<void> check_key(std::string_view key) {
  // The limits are in bytes, so 128 two-byte characters make exactly 256 and pass.
  if (key.empty() || key.size() > kMaxKeyBytes) return fail(ErrorCode::NotAllowed);
  std::size_t at = 0;
  while (at < key.size()) {
    const auto cp = next_code_point(key, at);
    if (!cp || *cp < 32 || (*cp >= 127 && *cp <= 159)) return fail(ErrorCode::NotAllowed);
  }
  return {};
}

SessionState::SessionState(std::shared_ptr<storage::Storage> storage) : storage_(std::move(storage)) {}

Result<void> SessionState::load(Data& data) {
  if (data.loaded) return {};
  auto path = storage_->sealed_path(storage::SealedKind::Session);
  // Failing here leaves loaded false, so the next call tries again.
  if (!path) return fail(ErrorCode::Io);
  // A missing, unreadable or damaged file reads as an empty store (the user is
  // signed out); the next write replaces it.
  Store store;
  auto opened = storage_->read_and_open(*path, storage::SealedKind::Session);
  if (opened && opened->status == storage::OpenStatus::Opened) {
    if (auto parsed = parse(opened->plaintext)) store = std::move(*parsed);
    // The plaintext is wiped whether or not it parsed.
    secure_wipe(opened->plaintext.data(), opened->plaintext.size());
  }
  data.path = std::move(*path);
  data.store = std::move(store);
  data.total_bytes = store_bytes(data.store);
  data.loaded = true;
  return {};
}

Result<void> SessionState::write(Data& data) {
  // An empty store deletes the file instead of sealing "{}".
  if (data.store.empty()) return storage::remove_file(data.path);
  auto plaintext = serialize(data.store);
  if (!plaintext) return fail(ErrorCode::Internal);
  // seal_and_write wipes the buffer whatever the outcome.
  return storage_->seal_and_write(data.path, *plaintext, storage::SealedKind::Session);
}

Result<std::optional<SecureString>> SessionState::get(std::string_view key) {
  return data_.with([&](Data& data) -> Result<std::optional<SecureString>> {
    if (auto loaded = load(data); !loaded) return fail(loaded.error());
    const auto it = data.store.find(std::string(key));
    if (it == data.store.end()) return std::optional<SecureString>{};
    return std::optional<SecureString>(it->second);
  });
}

Result<void> SessionState::set(std::string_view key, std::string_view value) {
  return data_.with([&](Data& data) -> Result<void> {
    if (auto loaded = load(data); !loaded) return fail(loaded.error());
    // The key is checked only after loading, so a failed load answers IO even for a bad key.
    if (auto checked = check_key(key); !checked) return checked;
    if (value.size() > kMaxValueBytes) return fail(ErrorCode::NotAllowed);

    std::string key_text(key);
    const auto existing = data.store.find(key_text);
    const bool replacing = existing != data.store.end();
    // Worked example: with 1 048 576 bytes stored, replacing a 262 140-byte value with 262 141
    // bytes gives 1 048 577 and is refused. A new one-byte key with an empty value also adds 1 and
    // is refused.
    const std::size_t total = data.total_bytes + value.size() -
                              (replacing ? existing->second.str().size() : 0) +
                              (replacing ? 0 : key_text.size());
    if (total > kMaxStoreBytes) {
      wipe_string(key_text);
      return fail(ErrorCode::NotAllowed);
    }

    std::optional<SecureString> previous;
    if (replacing) {
      // The old value is held until the write succeeds, so it can be put back.
      previous = std::move(existing->second);
      existing->second = SecureString(value);
    } else {
      data.store.emplace(key_text, SecureString(value));
    }
    auto written = write(data);
    if (!written) {
      // Undo, so the store in memory and the file still agree.
      auto it = data.store.find(key_text);
      if (previous) {
        it->second = std::move(*previous);
      } else {
        auto node = data.store.extract(it);
        wipe_string(node.key());
      }
      wipe_string(key_text);
      return written;
    }
    // total_bytes is updated only once the file holds the change.
    data.total_bytes = total;
    wipe_string(key_text);
    return {};
  });
}

Result<void> SessionState::remove(std::string_view key) {
  return data_.with([&](Data& data) -> Result<void> {
    if (auto loaded = load(data); !loaded) return fail(loaded.error());
    const auto it = data.store.find(std::string(key));
    if (it == data.store.end()) return {};
    // The total drops before the write, in step with memory, because a failed write does not
    // restore the key.
    data.total_bytes -= it->first.size() + it->second.str().size();
    auto node = data.store.extract(it);
    wipe_string(node.key());
    node.mapped().wipe();
    return write(data);
  });
}

Result<void> SessionState::clear() {
  std::vector<ClearHook> hooks;
  {
    std::lock_guard lock(hooks_mutex_);
    // The hooks are copied so they run without hooks_mutex_ and may themselves add hooks or read
    // the store.
    hooks = clear_hooks_;
  }
  // One lock at a time: each hook takes its own state's lock, then the store's.
  std::optional<bridge::CommandError> hook_failure;
  for (const auto& hook : hooks) {
    Result<void> done;
    try {
      done = hook();
    } catch (...) {
      // A throwing hook counts as an Internal failure, and the remaining hooks still run.
      done = fail(ErrorCode::Internal);
    }
    if (!done && !hook_failure) hook_failure = done.error();
  }

  auto cleared = data_.with([&](Data& data) -> Result<void> {
    // Without loading, the file is never read, so the key store is not asked just to sign out.
    if (!data.loaded) {
      // Nothing to read: only the file's place is needed to delete it.
      auto path = storage_->sealed_path(storage::SealedKind::Session);
      if (!path) return fail(ErrorCode::Io);
      data.path = std::move(*path);
      data.loaded = true;
    }
    wipe_store(data.store);
    data.total_bytes = 0;
    return storage::remove_file(data.path);
  });
  if (!cleared) return cleared;
  if (hook_failure) return fail(*hook_failure);
  return {};
}

void SessionState::add_clear_hook(ClearHook hook) {
  std::lock_guard lock(hooks_mutex_);
  clear_hooks_.push_back(std::move(hook));
}

}  // namespace corvane::session
