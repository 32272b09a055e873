// A file descriptor that closes itself, and writing or reading a whole
// buffer through one.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace corvane {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; false when close reports an error (for example a delayed
  // write error on some file systems).
  bool reset() {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

// Writes every byte, retrying short and interrupted writes.
inline bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

enum class ReadToEnd { Complete, TooLarge, Failed };

// Reads an open descriptor to its end into `out` (a byte or text buffer),
// refusing more than `max_bytes`. It reads one byte past the limit, so a file
// that grew after its size was taken is caught; `size_hint` (its size then)
// sizes the buffer up front. `out` holds exactly the bytes read on success.
template <typename Buffer>
ReadToEnd read_to_end(int fd, std::size_t max_bytes, Buffer& out, std::size_t size_hint = 0) {
  out.resize(std::min(size_hint, max_bytes) + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == out.size()) {
      if (out.size() > max_bytes) return ReadToEnd::TooLarge;
      out.resize(std::min(max_bytes + 1, out.size() * 2));
    }
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadToEnd::Failed;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > max_bytes) return ReadToEnd::TooLarge;
  out.resize(done);
  return ReadToEnd::Complete;
}

// Whether `path` still names the file open as `fd`. A file is created
// before its writer can lock it, so another process clearing away unlocked
// leftovers may remove it in that moment; a writer checks this once it holds
// its lock.
inline bool still_named(int fd, const std::filesystem::path& path) {
  struct stat open_file {}, named {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

// Removes the regular files of `folder` whose names `matches` accepts and that
// no process holds locked. Writers lock the files they are still writing
// (flock), so what this removes is what a killed writer left behind.
template <typename Matches>
void remove_unlocked_files(const std::filesystem::path& folder, Matches matches) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (!matches(std::string_view(entry->d_name))) continue;
    UniqueFd fd(::openat(dir_fd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace corvane
