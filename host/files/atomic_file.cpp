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
#include "storage/storage.h"

namespace corvane::files {
namespace {

namespace fs = std::filesystem;
using bridge::ErrorCode;
using bridge::fail;

constexpr std::size_t kCopyBufferBytes = 1024 * 1024;

using Fd = UniqueFd;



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

// A chosen path must name a file inside a folder; a bare name would land in
// whatever the working folder happens to be.
static bool names_a_file_in_a_folder(const fs::path& target) {
  return !target.parent_path().empty() && target.has_filename();
}

Result<void> write_atomically(const fs::path& target, std::span<const std::uint8_t> bytes) {
  if (!names_a_file_in_a_folder(target)) return fail(ErrorCode::Io);
  return storage::atomic_write(target, bytes);
}

Result<CopyMethod> copy_atomically(int source_fd, std::uint64_t size, const fs::path& target) {
  struct stat source {};
  if (::fstat(source_fd, &source) != 0 || !S_ISREG(source.st_mode) ||
      static_cast<std::uint64_t>(source.st_size) != size) {
    return fail(ErrorCode::Io);
  }
  if (!names_a_file_in_a_folder(target)) return fail(ErrorCode::Io);
  CopyMethod method = CopyMethod::Clone;
  auto done = storage::atomic_replace(target, [&](int fd) {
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
