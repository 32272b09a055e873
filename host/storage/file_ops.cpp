// Atomic writes, exclusive creation, bounded reads, removal and quarantine of
// files in the data directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string_view>
#include <system_error>

#include "common/encoding.h"
#include "common/posix_file.h"
#include "storage/storage.h"

namespace corvane::storage {
namespace {

namespace fs = std::filesystem;
using bridge::ErrorCode;
using bridge::fail;

using Fd = UniqueFd;


fs::path folder_of(const fs::path& target) {
  fs::path folder = target.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// Makes a rename or link inside the folder survive a power loss. Best effort:
// the new name is already in place when this runs.
void sync_folder(const fs::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

// Creates the folder and its missing parents with the given permissions
// (before the file-creation mask); folders that exist are left as they are.
bool create_folders(const fs::path& folder, unsigned mode) {
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st{};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryHexChars = 16;

// Whether `name` is one of the target's temporary files:
// "." + target name + "." + 16 lowercase hex + ".tmp".
bool is_temporary_of(std::string_view name, std::string_view target_name) {
  const std::size_t expected = 1 + target_name.size() + 1 + kTemporaryHexChars + kTemporarySuffix.size();
  if (name.size() != expected || name[0] != '.' || name.substr(1, target_name.size()) != target_name ||
      name[1 + target_name.size()] != '.' || !name.ends_with(kTemporarySuffix)) {
    return false;
  }
  return is_lower_hex(name.substr(2 + target_name.size(), kTemporaryHexChars), kTemporaryHexChars);
}

// A writer holds an exclusive lock on its temporary file from just after
// creating it until the file is renamed or removed; a process that is killed
// meanwhile leaves the file behind, unlocked. The next write of the same
// target removes such leftovers (and only those: a file another process is
// still writing stays locked and is left alone).
void remove_stale_temporaries(const fs::path& folder, const std::string& target_name) {
  remove_unlocked_files(folder, [&](std::string_view name) { return is_temporary_of(name, target_name); });
}

// A temporary file, written and flushed, and the lock that marks it as in use
// until it has been renamed or removed.
struct Temporary {
  Temporary(fs::path p, int lock_fd) : path(std::move(p)), lock(lock_fd) {}
  fs::path path;
  Fd lock;
};

// Creates the target's folder, then an exclusive temporary file beside the
// target filled by `fill`, flushed to disk and closed. Answers its path and
// its lock. The folders made for a file only its owner may read (mode 0600)
// are private to the owner as well (0700).
Result<std::unique_ptr<Temporary>> write_temporary(const fs::path& target, const FileFiller& fill, unsigned mode) {
  if (!target.has_filename()) return fail(ErrorCode::Io);
  const fs::path folder = folder_of(target);
  if (!create_folders(folder, (mode & 077) == 0 ? 0700 : 0777)) return fail(ErrorCode::Io);
  remove_stale_temporaries(folder, target.filename().string());

  // Another writer of the same file may clear the new temporary away before
  // it is locked; a few fresh names are tried before giving up.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::array<std::uint8_t, 8> random{};
    if (!secure_random(random)) return fail(ErrorCode::Internal);
    std::string name = ".";
    name += target.filename().string();
    name += '.';
    name += hex_lower(random);
    name += ".tmp";
    const fs::path temporary = folder / name;

    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) return fail(ErrorCode::Io);
    // The lock is taken through a duplicate of the writing descriptor, so it
    // outlives that descriptor's close (and needs no second look-up by name).
    auto result = std::make_unique<Temporary>(temporary, ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    const bool locked = result->lock.get() >= 0 && ::flock(result->lock.get(), LOCK_EX) == 0;
    if (locked && !still_named(result->lock.get(), temporary)) continue;
    const bool ok = locked && fill(fd.get()) && ::fsync(fd.get()) == 0 && fd.reset();
    if (!ok) {
      fd.reset();
      ::unlink(temporary.c_str());
      return fail(ErrorCode::Io);
    }
    return result;
  }
  return fail(ErrorCode::Io);
}

}  // namespace

Result<void> atomic_write(const fs::path& target, std::span<const std::uint8_t> bytes, unsigned mode) {
  return atomic_replace(target, [&](int fd) { return write_all(fd, bytes); }, mode);
}

Result<void> atomic_replace(const fs::path& target, const FileFiller& fill, unsigned mode) {
  auto temporary = write_temporary(target, fill, mode);
  if (!temporary) return fail(temporary.error());
  if (::rename((*temporary)->path.c_str(), target.c_str()) != 0) {
    ::unlink((*temporary)->path.c_str());
    return fail(ErrorCode::Io);
  }
  sync_folder(folder_of(target));
  return {};
}

Result<bool> write_new_file(const fs::path& target, std::span<const std::uint8_t> bytes, unsigned mode) {
  auto temporary = write_temporary(target, [&](int fd) { return write_all(fd, bytes); }, mode);
  if (!temporary) return fail(temporary.error());
  // link() never replaces an existing name: whoever links first wins.
  const int rc = ::link((*temporary)->path.c_str(), target.c_str());
  const int link_errno = errno;
  ::unlink((*temporary)->path.c_str());
  if (rc != 0) {
    if (link_errno == EEXIST) return false;
    return fail(ErrorCode::Io);
  }
  sync_folder(folder_of(target));
  return true;
}

Result<std::optional<SecureBytes>> read_file_limited(const fs::path& path, std::size_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<SecureBytes>{};
    return fail(ErrorCode::Io);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(ErrorCode::Io);
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) return fail(ErrorCode::Io);

  SecureBytes bytes;
  if (read_to_end(fd.get(), max_bytes, bytes, static_cast<std::size_t>(st.st_size)) != ReadToEnd::Complete) {
    return fail(ErrorCode::Io);
  }
  return std::optional<SecureBytes>(std::move(bytes));
}

Result<void> quarantine(const fs::path& path) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  fs::path renamed = path;
  renamed += ".unreadable-" + std::to_string(now < 0 ? 0 : now);
  if (::rename(path.c_str(), renamed.c_str()) != 0 && errno != ENOENT) return fail(ErrorCode::Io);
  return {};
}

Result<void> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(ErrorCode::Io);
  return {};
}

}  // namespace corvane::storage
