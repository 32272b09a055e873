/*
 * Keeps the files the user picked behind handles and answers about them only by re-reading and
 * re-checking them. A pick validates the requested extensions, shows the platform open panel with
 * one filter, stats the chosen path, and registers a usable file with its identity: device, inode,
 * size and modification time. Hash and read look up a shared entry under the guarded record list,
 * then do all file work outside the guard; they reopen the path each time and compare the identity
 * both at open and after the last byte. Cancel, release, eviction and cancel_all set the entry's
 * atomic flag, which a running hash checks after each chunk through its own shared_ptr.
 */
#include "upload_files/upload_files_state.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/encoding.h"
#include "common/posix_file.h"
#include "files/save_names.h"

namespace corvane::upload_files {
namespace {

namespace fs = std::filesystem;
using bridge::ErrorCode;
using bridge::fail;

// A requested extension must normalise to one of these nine; the order of the result follows the
// request, not this table.
constexpr std::array<std::string_view, 9> kPickExtensions = {"pdf", "docx", "xlsx", "pptx", "txt",
                                                             "csv", "png", "jpg",  "jpeg"};

using Fd = UniqueFd;

FileIdentity identity_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size), st.st_mtim};
}

bool same_file(const struct stat& st, const FileIdentity& picked) {
  // Anything that is not a regular file never matches, even when every other field does.
  if (!S_ISREG(st.st_mode)) return false;
  const FileIdentity now = identity_of(st);
  // The times match when both are absent, or when both are present with equal seconds and
  // nanoseconds.
  const bool same_time = picked.modified.has_value() == now.modified.has_value() &&
                         (!picked.modified || (picked.modified->tv_sec == now.modified->tv_sec &&
                                               picked.modified->tv_nsec == now.modified->tv_nsec));
  return now.device == picked.device && now.inode == picked.inode && now.size == picked.size && same_time;
}

// Opens the picked path read-only; IO unless the open file is still the file
// that was picked.
Result<int> open_same_file(const UploadEntry& entry) {
  // The path is opened again on every hash and read, so the fstat comparison below is what ties
  // this descriptor to the file that was picked.
  const int fd = ::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(ErrorCode::Io);
  struct stat st {};
  // Checking the open descriptor rather than the path means a file swapped in between the open and
  // the check cannot pass.
  if (::fstat(fd, &st) != 0 || !same_file(st, entry.identity)) {
    ::close(fd);
    return fail(ErrorCode::Io);
  }
  return fd;
}

// After the last byte: both the open file and whatever the path names now
// must still be the file that was picked.
Result<void> check_still_same_file(int fd, const UploadEntry& entry) {
  struct stat open_file {};
  struct stat by_path {};
  // The descriptor check catches writes in place, for example a new modification time at the same
  // size; the path check catches a rename or removal after the open.
  if (::fstat(fd, &open_file) != 0 || !same_file(open_file, entry.identity) ||
      ::stat(entry.path.c_str(), &by_path) != 0 || !same_file(by_path, entry.identity)) {
    return fail(ErrorCode::Io);
  }
  return {};
}

// The pick rule's extension: the text after the last dot, where a name that
// starts with its only dot has none.
std::optional<std::string> pick_extension_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // "notes" has no dot and ".pdf" has its only dot at 0, so both have no extension; "report.PDF"
  // gives its text after the dot, normalised.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return files::normalise_extension(file_name.substr(dot + 1));
}

// Frees the OpenSSL context on every return path; ctx is nullptr when allocation failed, which
// hash checks before use, and copying is deleted so the context is never freed twice.
struct DigestContext {
  DigestContext() : ctx(EVP_MD_CTX_new()) {}
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  EVP_MD_CTX* ctx;
};

}  // namespace

Result<std::vector<std::string>> check_pick_extensions(const std::vector<std::string>& extensions) {
  // The count is checked before normalisation, so ten copies of one allowed extension are refused
  // while nine are accepted.
  if (extensions.empty() || extensions.size() > kMaxPickExtensions) return fail(ErrorCode::NotAllowed);
  std::vector<std::string> out;
  for (const std::string& requested : extensions) {
    std::string e = files::normalise_extension(requested);
    if (std::find(kPickExtensions.begin(), kPickExtensions.end(), e) == kPickExtensions.end()) {
      return fail(ErrorCode::NotAllowed);
    }
    // Duplicates are found after normalisation, keeping the first: ".PDF" followed by "pdf" yields
    // one "pdf".
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(std::move(e));
  }
  return out;
}

UploadFilesState::UploadFilesState(std::shared_ptr<platform::Panels> panels) : panels_(std::move(panels)) {}

Result<std::optional<PickedFile>> UploadFilesState::pick(const std::vector<std::string>& extensions) {
  auto normalised = check_pick_extensions(extensions);
  if (!normalised) return fail(normalised.error());

  platform::OpenPanelRequest request;
  request.filters.push_back({std::string(kPickFilterName), *normalised});
  std::optional<std::string> chosen;
  try {
    chosen = panels_->open_file(request);
  } catch (...) {
    return fail(ErrorCode::Internal);
  }
  // A closed panel is a success that holds an empty optional.
  if (!chosen) return std::optional<PickedFile>();

  const fs::path path(*chosen);
  if (!path.is_absolute()) return fail(ErrorCode::Io);
  const std::string file_name = path.filename().string();
  // A path ending in a slash has an empty file name and fails here before any stat.
  if (file_name.empty() || file_name == "." || file_name == ".." || !files::is_valid_utf8(file_name)) {
    return fail(ErrorCode::Io);
  }
  struct stat st {};
  // stat follows symbolic links, so a link is judged by its target's type and size.
  if (::stat(path.c_str(), &st) != 0) return fail(ErrorCode::Io);

  // The name and size are reported even when the file is unusable, such as one over the limit or a
  // directory.
  PickedFile picked{std::nullopt, file_name, static_cast<std::uint64_t>(st.st_size)};
  const auto extension = pick_extension_of(file_name);
  // The extension must be in this request's normalised list, not merely among the nine allowed:
  // "sheet.docx" picked with {"pdf"} gets no handle.
  const bool usable = S_ISREG(st.st_mode) && st.st_size >= 1 && picked.size_bytes <= kMaxFileBytes &&
                      extension && std::find(normalised->begin(), normalised->end(), *extension) != normalised->end();
  if (usable) {
    // The identity comes from the same stat that judged the file, so later opens are compared
    // against what was approved here.
    auto handle = add(path, identity_of(st));
    if (!handle) return fail(handle.error());
    picked.handle = std::move(*handle);
  }
  return std::optional<PickedFile>(std::move(picked));
}

Result<std::string> UploadFilesState::add(fs::path path, FileIdentity identity) {
  auto handle = new_handle();
  if (!handle) return fail(ErrorCode::Internal);
  auto entry = std::make_shared<UploadEntry>();
  entry->path = std::move(path);
  entry->identity = identity;
  auto added = records_.with([&](std::vector<Record>& records) -> Result<void> {
    records.push_back({*handle, std::move(entry)});
    // Evicts the oldest record, setting its flag before the erase so any hash still holding the
    // entry stops: the fifth push makes five records, and one erase brings them back to four.
    while (records.size() > kMaxHandles) {
      records.front().entry->cancelled = true;
      records.erase(records.begin());
    }
    return {};
  });
  if (!added) return fail(added.error());
  return *handle;
}

std::size_t UploadFilesState::size() {
  auto n = records_.with([](std::vector<Record>& records) -> Result<std::size_t> { return records.size(); });
  // A failure of the guard is reported as 0.
  return n ? *n : 0;
}

Result<std::shared_ptr<UploadEntry>> UploadFilesState::find(std::string_view handle) {
  // A malformed handle is refused before the lock is taken; a well-formed unknown one yields a
  // successful null pointer.
  if (!is_handle(handle)) return fail(ErrorCode::NotAllowed);
  return records_.with([&](std::vector<Record>& records) -> Result<std::shared_ptr<UploadEntry>> {
    for (const Record& r : records) {
      // A copy of the shared pointer keeps the entry alive for the caller even if release or
      // eviction removes the record meanwhile.
      if (r.handle == handle) return r.entry;
    }
    return std::shared_ptr<UploadEntry>();
  });
}

Result<std::string> UploadFilesState::hash(std::string_view handle, const HashProgress& progress) {
  auto found = find(handle);
  if (!found) return fail(found.error());
  const std::shared_ptr<UploadEntry> entry = std::move(*found);
  if (!entry) return fail(ErrorCode::NotAllowed);

  auto opened = open_same_file(*entry);
  if (!opened) return fail(opened.error());
  const Fd fd(*opened);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // Totals and the end checks use the size recorded at the pick, not the current size.
  const std::uint64_t size = entry->identity.size;
  const auto report = [&](std::uint64_t done) {
    if (!progress) return;
    try {
      progress(done, size);
    } catch (...) {
      // A progress event that cannot be delivered does not stop the hash.
    }
  };

  DigestContext digest;
  if (digest.ctx == nullptr || EVP_DigestInit_ex(digest.ctx, EVP_sha256(), nullptr) != 1) {
    return fail(ErrorCode::Internal);
  }
  // The zero report is sent before the flag check, so hashing a cancelled handle sends one
  // progress message and then fails with Cancelled.
  report(0);
  if (entry->cancelled) return fail(ErrorCode::Cancelled);

  std::vector<std::uint8_t> buffer(kHashBufferBytes);
  std::uint64_t total = 0;
  std::uint64_t next_mark = kProgressStepBytes;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorCode::Io);
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Growth is caught as soon as the count passes the picked size, without reading the rest.
    if (total > size) return fail(ErrorCode::Io);  // the file grew
    if (EVP_DigestUpdate(digest.ctx, buffer.data(), static_cast<std::size_t>(n)) != 1) {
      return fail(ErrorCode::Internal);
    }
    // At most one report per chunk, and none when the count reaches the size, since the final
    // report covers that; with 1 MiB reads a 40 MiB file reports 16 and 32 MiB here.
    if (total >= next_mark && total < size) {
      report(total);
      next_mark += kProgressStepBytes;
    }
    // Checked after the report, so a cancel made inside the progress callback stops the hash at
    // this chunk.
    if (entry->cancelled) return fail(ErrorCode::Cancelled);
  }
  if (total != size) return fail(ErrorCode::Io);  // the file shrank
  if (auto same = check_still_same_file(fd.get(), *entry); !same) return fail(same.error());

  Sha256Digest out{};
  unsigned int out_size = 0;
  if (EVP_DigestFinal_ex(digest.ctx, out.data(), &out_size) != 1 || out_size != out.size()) {
    return fail(ErrorCode::Internal);
  }
  // Every successful hash ends with the report (size, size), sent only after the digest is final.
  report(size);
  return hex_lower(out);
}

Result<std::vector<std::uint8_t>> UploadFilesState::read(std::string_view handle, std::uint64_t offset,
                                                         std::uint32_t length) {
  auto found = find(handle);
  if (!found) return fail(found.error());
  const std::shared_ptr<UploadEntry> entry = std::move(*found);
  if (!entry) return fail(ErrorCode::NotAllowed);
  // Unlike hash, read checks the flag before opening the file.
  if (entry->cancelled) return fail(ErrorCode::Cancelled);
  const std::uint64_t size = entry->identity.size;
  // Ordered so nothing can overflow: size - offset is computed only once offset <= size; offset
  // 999 with length 2 on 1000 bytes fails because 2 > 1.
  if (length == 0 || length > kMaxReadBytes || offset > size || length > size - offset) {
    return fail(ErrorCode::NotAllowed);
  }

  auto opened = open_same_file(*entry);
  if (!opened) return fail(opened.error());
  const Fd fd(*opened);
  std::vector<std::uint8_t> bytes(length);
  std::size_t done = 0;
  while (done < length) {
    // A partial pread continues from offset + done.
    const ssize_t n = ::pread(fd.get(), bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorCode::Io);
    }
    // An end of file before `length` bytes means the file is now shorter than it was.
    if (n == 0) return fail(ErrorCode::Io);  // shorter than it was
    done += static_cast<std::size_t>(n);
  }
  if (auto same = check_still_same_file(fd.get(), *entry); !same) return fail(same.error());
  return bytes;
}

Result<void> UploadFilesState::cancel(std::string_view handle) {
  auto found = find(handle);
  if (!found) return fail(found.error());
  // An unknown well-formed handle is a success; only the flag is set and the record stays.
  if (*found) (*found)->cancelled = true;
  return {};
}

Result<void> UploadFilesState::release(std::string_view handle) {
  if (!is_handle(handle)) return fail(ErrorCode::NotAllowed);
  return records_.with([&](std::vector<Record>& records) -> Result<void> {
    const auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.handle == handle; });
    if (it != records.end()) {
      // The flag is set before the erase so a hash already holding the entry stops at its next
      // chunk.
      it->entry->cancelled = true;
      records.erase(it);
    }
    return {};
  });
}

Result<void> UploadFilesState::cancel_all() {
  return records_.with([](std::vector<Record>& records) -> Result<void> {
    for (Record& r : records) r.entry->cancelled = true;
    records.clear();
    return {};
  });
}

}  // namespace corvane::upload_files
