// Protected local storage: the data directory, sealed files under one storage
// key, atomic writes and quarantine. Modules keep their sensitive files only
// through these operations.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <cstdint>

#include "bridge/command_error.h"
#include "common/secure_bytes.h"
#include "platform/platform.h"

namespace corvane::storage {

using bridge::Result;

// The four kinds of sealed file. Each has its own file name and its own file
// label (the additional authenticated data), so a file copied over a file of
// another kind does not open.
enum class SealedKind { Session, DeviceKey, Connection, SetupState };

// Where the data directory comes from: HOME (when absolute) or else
// LOCALAPPDATA (when absolute).
struct Environment {
  std::optional<std::string> home;
  std::optional<std::string> local_app_data;
  static Environment from_process();
};

Result<std::filesystem::path> data_directory(const Environment& env);
std::filesystem::path machine_directory();

enum class OpenStatus { Absent, Opened, Unreadable };

struct Opened {
  OpenStatus status = OpenStatus::Absent;
  SecureBytes plaintext;  // only when status == Opened
};

// Limits.
inline constexpr std::size_t kMaxSealedFileBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxKeyFileBytes = 64;
// Sealed files are the user's alone, and so are the folders made for them.
inline constexpr unsigned kSealedFileMode = 0600;
inline constexpr std::size_t kStorageKeyBytes = 32;

// One per process: holds the storage-key slot (not tried / obtained / failed)
// behind one lock, so the key store is asked at most once per run.
class Storage {
 public:
  Storage(std::shared_ptr<platform::KeyStore> key_store, Environment env);
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  Result<std::filesystem::path> data_directory() const;
  // Path of the sealed file of this kind inside the data directory.
  Result<std::filesystem::path> sealed_path(SealedKind kind) const;

  // Seals the plaintext under the storage key and the kind's label and writes
  // it atomically; wipes the plaintext afterwards, whatever the outcome. IO or
  // INTERNAL on failure; IO also for a plaintext that would make a file over
  // the read limit.
  Result<void> seal_and_write(const std::filesystem::path& path, SecureBytes& plaintext, SealedKind kind);
  // Absent, opened or unreadable; IO when the file cannot be read, is larger
  // than the limit, or the storage key cannot be obtained.
  Result<Opened> read_and_open(const std::filesystem::path& path, SealedKind kind);

 private:
  struct KeySlot;
  // The key from the slot, obtaining it on first use: the key file when one
  // exists, else the key-store item, else a new key added to the key store or,
  // when no key store is available, written to the key file (0600, exclusive).
  Result<SecureBytes> storage_key();
  Result<SecureBytes> obtain_key();
  Result<SecureBytes> key_file_fallback(const std::filesystem::path& key_file);

  std::shared_ptr<platform::KeyStore> key_store_;
  Environment env_;
  std::unique_ptr<KeySlot> slot_;
};

// Renames an unreadable file to "<path>.unreadable-<seconds since 1970>".
Result<void> quarantine(const std::filesystem::path& path);
// Deletes a file; a missing file counts as removed; anything else is IO.
Result<void> remove_file(const std::filesystem::path& path);

// Exclusive temporary file "." + name + "." + 16 hex + ".tmp" in the target's
// folder, all bytes written and flushed, then renamed over the target. The
// folder is created with its parents. On failure the temporary file is removed
// and the target is untouched.
Result<void> atomic_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                          unsigned mode = 0666);
// Writes through `fill` (given the temporary file's descriptor; false means
// failure) instead of from a buffer; otherwise exactly as atomic_write.
using FileFiller = std::function<bool(int fd)>;
Result<void> atomic_replace(const std::filesystem::path& target, const FileFiller& fill, unsigned mode = 0666);
// Like atomic_write, but the temporary file is hard-linked to the target so an
// existing target is never replaced. Answers false when the target existed.
Result<bool> write_new_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                            unsigned mode);
// Reads a whole file of at most max_bytes: nullopt when it does not exist; IO
// when it cannot be read or is larger.
Result<std::optional<SecureBytes>> read_file_limited(const std::filesystem::path& path,
                                                     std::size_t max_bytes);

}  // namespace corvane::storage
