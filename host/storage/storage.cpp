/*
 * Finds where sealed files live and sends every seal and open through one storage key that is
 * obtained lazily. The data directory comes from HOME or LOCALAPPDATA. Each SealedKind maps to its
 * own file name and label, revealed from scrambled tables only when a path or label is built.
 * storage_key keeps the key in a locked slot, so obtain_key runs at most once per Storage: it
 * tries the key file, then the key store, then writes a new key file. seal_and_write and
 * read_and_open both take the key from that slot and pass bytes to the sealed functions.
 */
#include "storage/storage.h"

#include <cstdlib>

#include "bridge/guarded.h"
#include "common/encoding.h"
#include "storage/scrambled_names.h"
#include "storage/sealed_file.h"

namespace corvane::storage {
namespace {

namespace fs = std::filesystem;
using bridge::ErrorCode;
using bridge::fail;
using platform::KeyStoreStatus;

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// An empty or relative value counts as missing, so data_directory falls through to the next
// variable.
bool usable_base(const std::optional<std::string>& value) {
  return value && !value->empty() && fs::path(*value).is_absolute();
}

const ScrambledName& file_name_of(SealedKind kind) {
  switch (kind) {
    case SealedKind::Session: return names::kSessionFile;
    case SealedKind::DeviceKey: return names::kDeviceKeyFile;
    case SealedKind::Connection: return names::kConnectionFile;
    case SealedKind::SetupState: return names::kSetupStateFile;
  }
  // Reached only for a value outside the four enumerators; it answers with the session entry
  // instead of failing.
  return names::kSessionFile;
}

const ScrambledName& label_of(SealedKind kind) {
  switch (kind) {
    case SealedKind::Session: return names::kSessionLabel;
    case SealedKind::DeviceKey: return names::kDeviceKeyLabel;
    case SealedKind::Connection: return names::kConnectionLabel;
    case SealedKind::SetupState: return names::kSetupStateLabel;
  }
  return names::kSessionLabel;
}

SecureBytes label_bytes(SealedKind kind) {
  const SecureString label = reveal(label_of(kind));
  // The label's text bytes, with no terminator, become the additional data for sealing and
  // opening.
  return to_secure_bytes(label.view());
}

// Takes exactly the key's bytes from a key-file or key-store answer.
Result<SecureBytes> exact_key(const SecureBytes& data) {
  // A key file or key-store item of the wrong length is an IO failure; it is never padded or cut.
  if (data.size() != kStorageKeyBytes) return fail(ErrorCode::Io);
  return data;
}

}  // namespace

Environment Environment::from_process() { return {env_value("HOME"), env_value("LOCALAPPDATA")}; }

Result<fs::path> data_directory(const Environment& env) {
  // HOME wins even when LOCALAPPDATA is also set. When neither is usable, no directory is guessed
  // and the result is IO.
  if (usable_base(env.home)) return fs::path(*env.home) / "Library" / "Application Support" / "Corvane";
  if (usable_base(env.local_app_data)) return fs::path(*env.local_app_data) / "Corvane";
  return fail(ErrorCode::Io);
}

fs::path machine_directory() { return fs::path("/Library/Application Support/Corvane"); }

enum class KeyState { NotTried, Obtained, Failed };

struct KeySlotData {
  KeyState state = KeyState::NotTried;
  SecureBytes key;
};

struct Storage::KeySlot {
  bridge::Guarded<KeySlotData> guarded;
};

Storage::Storage(std::shared_ptr<platform::KeyStore> key_store, Environment env)
    : key_store_(std::move(key_store)), env_(std::move(env)), slot_(std::make_unique<KeySlot>()) {}

Storage::~Storage() = default;

Result<fs::path> Storage::data_directory() const { return storage::data_directory(env_); }

Result<fs::path> Storage::sealed_path(SealedKind kind) const {
  auto folder = data_directory();
  if (!folder) return fail(folder.error());
  const SecureString name = reveal(file_name_of(kind));
  return *folder / name.str();
}

Result<SecureBytes> Storage::storage_key() {
  return slot_->guarded.with([this](KeySlotData& slot) -> Result<SecureBytes> {
    // An obtained key is returned from the slot on every later call. Failure is sticky too: later
    // calls fail at once, without touching the key store or the disk.
    if (slot.state == KeyState::Obtained) return slot.key;
    if (slot.state == KeyState::Failed) return fail(ErrorCode::Io);
    // Remembered before trying, so an exception escaping below leaves the slot
    // failed (and the lock poisoned) rather than retrying the key store.
    slot.state = KeyState::Failed;
    auto key = obtain_key();
    if (!key) return fail(ErrorCode::Io);
    slot.key = *key;
    slot.state = KeyState::Obtained;
    return key;
  });
}

Result<SecureBytes> Storage::obtain_key() {
  auto folder = data_directory();
  if (!folder) return fail(ErrorCode::Io);
  fs::path key_file = *folder / reveal(names::kStorageKeyFile).str();

  // A key file means the key store was unusable when the key was made: it
  // stays the key for good.
  auto existing = read_file_limited(key_file, kMaxKeyFileBytes);
  if (!existing) return fail(ErrorCode::Io);
  // read_file_limited answers nullopt only for a missing file. An existing key file, even one of
  // the wrong size, settles the outcome, and the key store is not asked.
  if (*existing) return exact_key(**existing);

  if (key_store_) {
    const SecureString service = reveal(names::kKeyStoreService);
    const SecureString account = reveal(names::kKeyStoreAccount);
    auto answer = key_store_->get(service.str(), account.str());
    // Only Unavailable moves the key to a file. AlreadyExists and Failed are errors, so a
    // key-store error never leads to a new key being made.
    switch (answer.status) {
      case KeyStoreStatus::Found: return exact_key(answer.data);
      case KeyStoreStatus::NotFound: break;
      case KeyStoreStatus::Unavailable: return key_file_fallback(key_file);
      case KeyStoreStatus::AlreadyExists:
      case KeyStoreStatus::Failed: return fail(ErrorCode::Io);
    }

    // Reached only after NotFound: a fresh random 32-byte key is made, and add answers Found when
    // it stores it.
    SecureBytes key(kStorageKeyBytes);
    if (!secure_random(key)) return fail(ErrorCode::Io);
    switch (key_store_->add(service.str(), account.str(), key)) {
      case KeyStoreStatus::Found: return key;
      case KeyStoreStatus::AlreadyExists: {
        // Another process made the item in the meantime: its key wins.
        auto again = key_store_->get(service.str(), account.str());
        if (again.status != KeyStoreStatus::Found) return fail(ErrorCode::Io);
        return exact_key(again.data);
      }
      case KeyStoreStatus::Unavailable: return key_file_fallback(key_file);
      case KeyStoreStatus::NotFound:
      case KeyStoreStatus::Failed: return fail(ErrorCode::Io);
    }
    return fail(ErrorCode::Io);
  }
  return key_file_fallback(key_file);
}

Result<SecureBytes> Storage::key_file_fallback(const fs::path& key_file) {
  SecureBytes key(kStorageKeyBytes);
  if (!secure_random(key)) return fail(ErrorCode::Io);
  // write_new_file links instead of renaming, so two racing processes cannot both install a key;
  // false means a key file already existed.
  auto created = write_new_file(key_file, key, 0600);
  if (!created) return fail(ErrorCode::Io);
  if (*created) return key;
  // Another process linked its key file first: use that one.
  auto theirs = read_file_limited(key_file, kMaxKeyFileBytes);
  if (!theirs || !*theirs) return fail(ErrorCode::Io);
  return exact_key(**theirs);
}

Result<void> Storage::seal_and_write(const fs::path& path, SecureBytes& plaintext, SealedKind kind) {
  // Holds a reference to the caller's buffer. Its destructor runs on every return below, including
  // the early size failure, so the plaintext is zeroed and emptied whatever the outcome.
  struct WipeOnExit {
    SecureBytes& bytes;
    ~WipeOnExit() {
      secure_wipe(bytes.data(), bytes.size());
      bytes.clear();
    }
  } wipe{plaintext};

  // A file over the read limit could never be opened again.
  if (plaintext.size() > kMaxSealedFileBytes - sealed::kMinSealedBytes) return fail(ErrorCode::Io);
  auto key = storage_key();
  if (!key) return fail(key.error());
  // A fresh random nonce for each write, so resealing the same plaintext under the same key gives
  // a different file.
  std::array<std::uint8_t, sealed::kNonceBytes> nonce{};
  if (!secure_random(nonce)) return fail(ErrorCode::Internal);
  const SecureBytes label = label_bytes(kind);
  auto file = sealed::seal(*key, nonce, label, plaintext);
  if (!file) return fail(file.error());
  // Only the sealed bytes reach the disk, through a temporary file and rename, with owner-only
  // mode.
  return atomic_write(path, *file, kSealedFileMode);
}

Result<Opened> Storage::read_and_open(const fs::path& path, SealedKind kind) {
  auto file = read_file_limited(path, kMaxSealedFileBytes);
  if (!file) return fail(file.error());
  // A missing file is Absent without asking for the key, so a run with no sealed files never
  // touches the key store.
  if (!*file) return Opened{OpenStatus::Absent, {}};
  auto key = storage_key();
  if (!key) return fail(key.error());
  const SecureBytes label = label_bytes(kind);
  auto plaintext = sealed::open(*key, label, **file);
  if (!plaintext) return fail(plaintext.error());
  // Too short, wrong magic, or a tag that fails under this key and label all come out as
  // Unreadable, not as an error.
  if (!*plaintext) return Opened{OpenStatus::Unreadable, {}};
  return Opened{OpenStatus::Opened, std::move(**plaintext)};
}

}  // namespace corvane::storage
