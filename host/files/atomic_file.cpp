#include "files/atomic_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "common/encoding.h"
#include "common/posix_file.h"

namespace corvane::files {
namespace {

namespace fs = std::filesystem;
using bridge::ErrorCode;
using bridge::fail;

constexpr std::size_t kCopyBufferBytes = 1024 * 1024;

using Fd = UniqueFd;


// Fills the temporary file through `fill`, flushes and closes it, and renames
// it over the target. The temporary name is "." + name + "." + 16 hex + ".tmp".
Result<void> replace_with(const fs::path& target, const std::function<bool(int fd)>& fill) {
  const fs::path folder = target.parent_path();
  if (folder.empty() || !target.has_filename()) return fail(ErrorCode::Io);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ErrorCode::Io);

  std::array<std::uint8_t, 8> random{};
  if (!secure_random(random)) return fail(ErrorCode::Internal);
  std::string name = ".";
  name += target.filename().string();
  name += '.';
  name += hex_lower(random);
  name += ".tmp";
  const fs::path temporary = folder / name;

  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return fail(ErrorCode::Io);
  const bool written = fill(fd.get()) && ::fsync(fd.get()) == 0 && fd.reset();
  if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
    fd.reset();
    ::unlink(temporary.c_str());
    return fail(ErrorCode::Io);
  }
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());  // best effort: the new name is already in place
  return {};
}

bool kernel_copy(int from, int to, std::uint64_t size, bool& unsupported) {
  loff_t in_offset = 0;
  loff_t out_offset = 0;
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::copy_file_range(from, &in_offset, to, &out_offset, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Nothing copied yet and the kernel or file system cannot do it: the
      // caller copies by hand.
      unsupported = done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP);
      return false;
    }
    if (n == 0) return false;  // the source is shorter than it should be
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool read_write_copy(int from, int to, std::uint64_t size) {
  std::vector<std::uint8_t> buffer(kCopyBufferBytes);
  std::uint64_t done = 0;
  while (done < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
    const ssize_t n = ::pread(from, buffer.data(), want, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    if (!write_all(to, std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)))) return false;
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

Result<void> write_atomically(const fs::path& target, std::span<const std::uint8_t> bytes) {
  return replace_with(target, [&](int fd) { return write_all(fd, bytes); });
}

Result<CopyMethod> copy_atomically(int source_fd, std::uint64_t size, const fs::path& target) {
  struct stat source {};
  if (::fstat(source_fd, &source) != 0 || !S_ISREG(source.st_mode) ||
      static_cast<std::uint64_t>(source.st_size) != size) {
    return fail(ErrorCode::Io);
  }
  CopyMethod method = CopyMethod::Clone;
  auto done = replace_with(target, [&](int fd) {
    bool copied = ::ioctl(fd, FICLONE, source_fd) == 0;
    if (!copied) {
      method = CopyMethod::KernelCopy;
      bool unsupported = false;
      copied = kernel_copy(source_fd, fd, size, unsupported);
      if (!copied && unsupported) {
        method = CopyMethod::ReadWrite;
        copied = ::ftruncate(fd, 0) == 0 && read_write_copy(source_fd, fd, size);
      }
    }
    // The copy must hold exactly the source's bytes (the source may have
    // changed size since it was measured).
    struct stat copy {};
    return copied && ::fstat(fd, &copy) == 0 && static_cast<std::uint64_t>(copy.st_size) == size &&
           ::fchmod(fd, source.st_mode & 0777) == 0;
  });
  if (!done) return fail(done.error());
  return method;
}

}  // namespace corvane::files
