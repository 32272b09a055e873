#include "device/device_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "common/posix_file.h"
#include "common/encoding.h"
#include "device/app_info.h"

namespace corvane::device {
namespace {

using bridge::ErrorCode;
using bridge::fail;
using storage::OpenStatus;
using storage::SealedKind;
namespace fs = std::filesystem;

using KeyPtr = std::shared_ptr<const DeviceKey>;

// A key file that opens with exactly a seed; anything else is nullptr.
KeyPtr key_from_opened(const storage::Opened& opened) {
  if (opened.status != OpenStatus::Opened || opened.plaintext.size() != kSeedBytes) return nullptr;
  return DeviceKey::from_seed(opened.plaintext);
}

// The key file another process published first.
Result<KeyPtr> adopt_existing(storage::Storage& storage, const fs::path& path) {
  auto opened = storage.read_and_open(path, SealedKind::DeviceKey);
  if (!opened) return fail(ErrorCode::Io);
  KeyPtr key = key_from_opened(*opened);
  if (!key) return fail(ErrorCode::Io);
  return key;
}

constexpr std::size_t kSuffixHexChars = 16;

// Whether `text` is "." + 16 lowercase hex + ".tmp" at `at` and then ends
// or goes on.
bool temporary_suffix_at(std::string_view text, std::size_t at) {
  return text.size() >= at + 1 + kSuffixHexChars + 4 && text[at] == '.' &&
         is_lower_hex(text.substr(at + 1, kSuffixHexChars), kSuffixHexChars) &&
         text.substr(at + 1 + kSuffixHexChars, 4) == ".tmp";
}

// The key file's publication temporaries, "." + name + ".<hex>.tmp", and the
// temporaries of their sealed writes, "." + that + ".<hex>.tmp".
bool is_publication_temporary(std::string_view name, std::string_view key_name) {
  const std::size_t one = 1 + key_name.size() + 1 + kSuffixHexChars + 4;
  const auto is_publication = [&](std::string_view n) {
    return n.size() == one && n[0] == '.' && n.substr(1, key_name.size()) == key_name &&
           temporary_suffix_at(n, 1 + key_name.size());
  };
  if (is_publication(name)) return true;
  return name.size() == 1 + one + 1 + kSuffixHexChars + 4 && name[0] == '.' && is_publication(name.substr(1, one)) &&
         temporary_suffix_at(name, 1 + one);
}

// A publication killed half-way leaves its temporaries behind; the next
// publication removes those no live process holds locked.
void remove_stale_publications(const fs::path& folder, const std::string& key_name) {
  remove_unlocked_files(folder, [&](std::string_view name) { return is_publication_temporary(name, key_name); });
}

enum class Created { Yes, Exists, Failed };

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Creates the file itself exclusively, for folders that refuse hard links.
Created create_exclusive(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? Created::Exists : Created::Failed;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(path.c_str());
    return Created::Failed;
  }
  return Created::Yes;
}

// Publishes a new key without ever replacing an existing key file: the seed
// is sealed into an exclusive temporary file beside the key file, which is
// then hard-linked to the key file's name. When a key file exists by then
// (another process got there first), that key wins and the new one is
// discarded.
Result<KeyPtr> create_and_publish(storage::Storage& storage, const fs::path& path) {
  KeyPtr key = DeviceKey::generate();
  if (!key) return fail(ErrorCode::Io);
  remove_stale_publications(path.parent_path(), path.filename().string());
  SecureBytes plaintext = key->seed();
  fs::path temporary;
  std::optional<UniqueFd> lock;
  // Another process publishing at the same moment may clear the temporary
  // away before it is locked; a few fresh names are tried before giving up.
  for (int attempt = 0; attempt < 3 && !lock; ++attempt) {
    std::array<std::uint8_t, 8> suffix{};
    if (!secure_random(suffix)) return fail(ErrorCode::Io);
    temporary = path.parent_path() / ("." + path.filename().string() + "." + hex_lower(suffix) + ".tmp");
    if (!storage.seal_and_write(temporary, plaintext, SealedKind::DeviceKey)) {
      storage::remove_file(temporary);
      return fail(ErrorCode::Io);
    }
    // Marks the temporary as in use until it is removed below.
    lock.emplace(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!*lock || ::flock(lock->get(), LOCK_EX) != 0 || !still_named(lock->get(), temporary)) lock.reset();
  }
  if (!lock) return fail(ErrorCode::Io);

  const int rc = ::link(temporary.c_str(), path.c_str());
  const int link_errno = errno;
  if (rc == 0 || link_errno == EEXIST) {
    storage::remove_file(temporary);
    if (rc != 0) return adopt_existing(storage, path);
    sync_folder(path.parent_path());
    return key;
  }

  auto sealed = storage::read_file_limited(temporary, storage::kMaxSealedFileBytes);
  storage::remove_file(temporary);
  if (!sealed || !*sealed) return fail(ErrorCode::Io);
  switch (create_exclusive(path, **sealed)) {
    case Created::Yes:
      sync_folder(path.parent_path());
      return key;
    case Created::Exists:
      return adopt_existing(storage, path);
    case Created::Failed:
      break;
  }
  return fail(ErrorCode::Io);
}

Result<KeyPtr> load_or_create(storage::Storage& storage) {
  auto path = storage.sealed_path(SealedKind::DeviceKey);
  if (!path) return fail(ErrorCode::Io);
  // A read failure falls through to creation, which never overwrites the
  // file and so reports the failure there.
  if (auto opened = storage.read_and_open(*path, SealedKind::DeviceKey)) {
    if (KeyPtr key = key_from_opened(*opened)) return key;
    if (opened->status != OpenStatus::Absent && !storage::quarantine(*path)) return fail(ErrorCode::Io);
  }
  return create_and_publish(storage, *path);
}

}  // namespace

Result<std::shared_ptr<const DeviceKey>> DeviceState::key() {
  return loaded_.with([this](KeyPtr& loaded) -> Result<KeyPtr> {
    if (loaded) return loaded;
    auto key = load_or_create(storage_);
    if (key) loaded = *key;
    return key;
  });
}

bool is_signable_message(std::string_view message) {
  if (message.size() > kMaxSignableBytes) return false;
  return message.starts_with(kLoginPrefix) || message.starts_with(kDeviceRegistrationPrefix);
}

Result<DeviceInfo> device_info(DeviceState& state) {
  auto key = state.key();
  if (!key) return fail(key.error());
  return DeviceInfo{(*key)->device_id(), base64url_encode((*key)->public_key()), std::string(kKeyScope)};
}

Result<std::string> device_sign(DeviceState& state, std::string_view message) {
  if (!is_signable_message(message)) return fail(ErrorCode::NotAllowed);
  auto key = state.key();
  if (!key) return fail(key.error());
  const auto signature = (*key)->sign(as_bytes(message));
  if (!signature) return fail(ErrorCode::Internal);
  return base64url_encode(*signature);
}

}  // namespace corvane::device
