/*
 * Keeps byte copies uploaded in pieces as files in a cache folder, each known by a handle. begin
 * records the expected size and SHA-256 and creates the file. append accepts pieces strictly in
 * order and hashes them. finish closes the file and checks length, digest and file identity. Only
 * after that do read and open_verified serve the copy. Records are kept oldest first and capped at
 * kMaxEntries. Eviction, release, clear and failed finishes all close and delete the file. An
 * operation holding an entry's shared pointer sees its removed flag and refuses.
 */
#include "preview_cache/preview_cache_state.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/file.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/posix_file.h"

namespace corvane::preview_cache {
namespace {

namespace fs = std::filesystem;
using bridge::ErrorCode;
using bridge::fail;

// Allows tab and the printable range 0x20 to 0x7E; control characters and bytes outside ASCII fail
// the check.
bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// 1 to 16 decimal digits; nothing else, not even a sign.
std::optional<std::uint64_t> parse_offset(std::string_view text) {
  // Leading zeros are accepted, so "007" gives 7. The digit limit is what keeps value * 10 + digit
  // within 64 bits.
  if (text.empty() || text.size() > kMaxOffsetDigits) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::optional<Sha256Digest> parse_digest(std::string_view hex) {
  if (!is_lower_hex(hex, 64)) return std::nullopt;
  Sha256Digest out{};
  // nibble handles only digits and lower-case a to f, which the check above must guarantee. Byte i
  // comes from characters 2i (high) and 2i+1 (low); for example "a3" gives 0xA3.
  const auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return out;
}

// Loops because pwrite may write fewer bytes than asked. Interrupted calls are retried, and each
// write goes to an absolute offset without moving the file position.
bool write_all_at(int fd, std::string_view bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all_at(int fd, std::uint8_t* out, std::size_t length, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Reaching end of file before length bytes means the file is shorter than checked, so the read
    // fails instead of leaving zeros in the buffer.
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Cache files of a run that ended without removing them (the process was
// killed): nothing can open them again, so the first copy of the next run
// removes them. A live process holds a shared lock on each of its cache files
// for as long as it keeps the entry, so its files are left alone.
void remove_orphaned_cache_files(const fs::path& folder) {
  remove_unlocked_files(folder, [](std::string_view name) {
    // The "preview-" prefix (8 characters) and ".bin" suffix (4 characters) cannot overlap, so any
    // name that passes both tests has at least 12 characters. The substring is then exactly the
    // handle; for example "preview-abc.bin" tests "abc".
    return name.starts_with("preview-") && name.ends_with(".bin") && is_handle(name.substr(8, name.size() - 8 - 4));
  });
}

}  // namespace

// Builds the name that the orphan sweep matches; for example handle abc gives preview-abc.bin.
std::string cache_file_name(std::string_view handle) {
  std::string name = "preview-";
  name += handle;
  name += ".bin";
  return name;
}

VerifiedCopy::~VerifiedCopy() {
  if (fd >= 0) ::close(fd);
}

// Holds the fixed facts of one copy, set once in begin before the entry is published, next to the
// mutable Data that operations change under the entry's own lock.
struct PreviewCacheState::Entry {
  struct Data {
    int fd = -1;  // open while appends are accepted
    // The bytes accepted so far, which is also the only offset the next append may use.
    std::uint64_t written = 0;
    EVP_MD_CTX* sha = nullptr;
    // Set only by a successful finish, and required by read and open_verified.
    bool verified = false;
    // Set by close_and_delete; once it is set, every operation on the entry refuses.
    bool removed = false;
    Data() = default;
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    ~Data() {
      if (fd >= 0) ::close(fd);
      EVP_MD_CTX_free(sha);
    }
  };

  // Closing the lock descriptor drops the shared lock, so a later sweep treats any file still
  // present as orphaned.
  ~Entry() {
    if (lock_fd >= 0) ::close(lock_fd);
  }

  fs::path path;
  int lock_fd = -1;  // holds the shared lock that marks the file as in use
  std::uint64_t expected_size = 0;
  Sha256Digest expected{};
  // The identity of the file created in begin, which lets later opens notice a different file
  // under the same name.
  dev_t device = 0;
  ino_t inode = 0;
  bridge::Guarded<Data> data;

  // The cache file opened read-only, still the file that was written and
  // holding exactly the expected size; IO otherwise.
  Result<int> open_for_reading() const {
    // With O_NOFOLLOW, a symbolic link in the file's place fails to open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(ErrorCode::Io);
    struct stat st {};
    // Every read reopens and rechecks the file: it must be a regular file on the same device and
    // inode, with exactly the expected size.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != device || st.st_ino != inode ||
        static_cast<std::uint64_t>(st.st_size) != expected_size) {
      ::close(fd);
      return fail(ErrorCode::Io);
    }
    return fd;
  }
};

PreviewCacheState::PreviewCacheState(std::shared_ptr<storage::Storage> storage) : storage_(std::move(storage)) {}

PreviewCacheState::~PreviewCacheState() = default;

std::size_t PreviewCacheState::size() {
  // If the guarded access fails, the count reports zero entries.
  auto n = records_.with([](std::vector<Record>& records) -> Result<std::size_t> { return records.size(); });
  return n ? *n : 0;
}

Result<std::shared_ptr<PreviewCacheState::Entry>> PreviewCacheState::find(std::string_view handle) {
  // A malformed handle is an error. A well-formed handle that is not in the list answers a null
  // pointer, which each caller handles itself.
  if (!is_handle(handle)) return fail(ErrorCode::NotAllowed);
  return records_.with([&](std::vector<Record>& records) -> Result<std::shared_ptr<Entry>> {
    for (const Record& r : records) {
      if (r.handle == handle) return r.entry;
    }
    return std::shared_ptr<Entry>();
  });
}

// Marks the entry removed under its lock, so operations still holding it refuse; the name is
// unlinked afterwards, outside that lock.
Result<void> PreviewCacheState::close_and_delete(Entry& entry) {
  auto closed = entry.data.with([](Entry::Data& d) -> Result<void> {
    if (d.fd >= 0) ::close(d.fd);
    d.fd = -1;
    d.verified = false;
    d.removed = true;
    return {};
  });
  ::unlink(entry.path.c_str());  // already gone is as good as deleted
  return closed;
}

Result<void> PreviewCacheState::remove(const std::shared_ptr<Entry>& entry) {
  auto taken = records_.with([&](std::vector<Record>& records) -> Result<void> {
    // Matches by pointer identity; an entry already taken out by eviction matches nothing here but
    // is still closed below.
    std::erase_if(records, [&](const Record& r) { return r.entry == entry; });
    return {};
  });
  auto closed = close_and_delete(*entry);
  // The file is closed and deleted even when the list step failed; in that case the list failure
  // is the one reported.
  if (!taken) return taken;
  return closed;
}

Result<std::string> PreviewCacheState::begin(std::uint64_t size_bytes, std::string_view sha256) {
  // An empty copy is refused, and so is one larger than kMaxCopyBytes.
  if (size_bytes < 1 || size_bytes > kMaxCopyBytes) return fail(ErrorCode::NotAllowed);
  const auto digest = parse_digest(sha256);
  if (!digest) return fail(ErrorCode::NotAllowed);

  auto data_directory = storage_->data_directory();
  if (!data_directory) return fail(ErrorCode::Io);
  const fs::path folder = *data_directory / kCacheFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ErrorCode::Io);
  // The sweep runs at most once per state object, at the first begin that gets this far, before
  // this copy's own file exists.
  std::call_once(orphans_removed_, [&] { remove_orphaned_cache_files(folder); });

  auto handle = new_handle();
  if (!handle) return fail(ErrorCode::Internal);
  auto entry = std::make_shared<Entry>();
  entry->path = folder / cache_file_name(*handle);
  entry->expected_size = size_bytes;
  entry->expected = *digest;
  // O_EXCL refuses a name that already exists, so a clashing handle fails with Io instead of
  // reusing the old file.
  const int fd = ::open(entry->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(ErrorCode::Io);
  // A second, read-only descriptor carries the flock for the entry's whole life. flock locks
  // belong to the open file description, so closing the write descriptor in finish keeps the lock
  // in place.
  entry->lock_fd = ::open(entry->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st {};
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  // Another process clearing away a killed run's files may remove this one
  // before it is locked: it must still be there once the lock is held.
  const bool ready = entry->lock_fd >= 0 && ::flock(entry->lock_fd, LOCK_SH) == 0 &&
                     still_named(entry->lock_fd, entry->path) && ::fstat(fd, &st) == 0 &&
                     sha != nullptr && EVP_DigestInit_ex(sha, EVP_sha256(), nullptr) == 1;
  // st stays zeroed if fstat was never reached; these values are only kept when ready is true.
  entry->device = st.st_dev;
  entry->inode = st.st_ino;
  // The write descriptor and hash context are handed to Data first, so Data's destructor frees
  // them on the failure path below.
  auto filled = entry->data.with([&](Entry::Data& d) -> Result<void> {
    d.fd = fd;
    d.sha = sha;
    return {};
  });
  if (!ready || !filled) {
    // If the hand-over failed, Data does not own fd and sha, so they are freed here. Otherwise,
    // resetting the only reference runs the destructors of Data and Entry, which close both
    // descriptors and free the context.
    if (!filled) {
      ::close(fd);
      EVP_MD_CTX_free(sha);
    }
    entry.reset();
    ::unlink((folder / cache_file_name(*handle)).c_str());
    return fail(ErrorCode::Internal);
  }

  std::vector<std::shared_ptr<Entry>> evicted;
  auto added = records_.with([&](std::vector<Record>& records) -> Result<void> {
    records.push_back({*handle, entry});
    // The oldest records sit at the front. With a limit of N entries, the (N+1)th begin evicts the
    // first copy begun.
    while (records.size() > kMaxEntries) {
      evicted.push_back(std::move(records.front().entry));
      records.erase(records.begin());
    }
    return {};
  });
  if (!added) {
    (void)close_and_delete(*entry);
    return fail(added.error());
  }
  // Evicted copies are closed and deleted after the list lock is released; an operation still
  // holding one of them finds it marked removed.
  for (const auto& old : evicted) (void)close_and_delete(*old);
  return *handle;
}

Result<void> PreviewCacheState::append(std::optional<std::string> x_handle, std::optional<std::string> x_offset,
                                       std::string_view bytes) {
  // The handle and offset arrive as headers, so both must be present and contain only tab or
  // visible ASCII before parsing.
  if (!x_handle || !x_offset || !is_visible_ascii(*x_handle) || !is_visible_ascii(*x_offset)) {
    return fail(ErrorCode::NotAllowed);
  }
  const auto offset = parse_offset(*x_offset);
  if (!offset) return fail(ErrorCode::NotAllowed);
  auto found = find(*x_handle);
  if (!found) return fail(found.error());
  const std::shared_ptr<Entry> entry = std::move(*found);
  // A well-formed handle that is not in the list is refused just like a malformed one.
  if (!entry) return fail(ErrorCode::NotAllowed);

  return entry->data.with([&](Entry::Data& d) -> Result<void> {
    const std::uint64_t length = bytes.size();
    // Pieces must arrive in order, with no gaps or overlaps, because the offset has to equal the
    // bytes written so far. Checking the offset against the size first keeps expected_size -
    // offset from wrapping. For example, with 10 bytes expected and 6 written, only offset 6 with
    // 1 to 4 bytes passes.
    if (d.removed || d.fd < 0 || length < 1 || length > kMaxPieceBytes || *offset != d.written ||
        *offset > entry->expected_size || length > entry->expected_size - *offset) {
      return fail(ErrorCode::NotAllowed);
    }
    if (!write_all_at(d.fd, bytes, *offset)) {
      // Whatever part was written is cut off again; the count is unchanged.
      (void)::ftruncate(d.fd, static_cast<off_t>(d.written));
      return fail(ErrorCode::Io);
    }
    if (EVP_DigestUpdate(d.sha, bytes.data(), bytes.size()) != 1) {
      // The running fingerprint can no longer be trusted: close for appends,
      // so finish refuses the copy.
      ::close(d.fd);
      d.fd = -1;
      return fail(ErrorCode::Internal);
    }
    // The count grows only after both the write and the hash update have succeeded.
    d.written += length;
    return {};
  });
}

Result<void> PreviewCacheState::finish(std::string_view handle) {
  auto found = find(handle);
  if (!found) return fail(found.error());
  const std::shared_ptr<Entry> entry = std::move(*found);
  if (!entry) return fail(ErrorCode::NotAllowed);

  auto verified = entry->data.with([&](Entry::Data& d) -> Result<void> {
    if (d.removed) return fail(ErrorCode::NotAllowed);
    const int fd = d.fd;
    d.fd = -1;  // closed for appends, whatever happens next
    if (fd < 0) return fail(ErrorCode::NotAllowed);
    // A failed close gives Io; like every failure here, it leads to the entry being removed below.
    if (::close(fd) != 0) return fail(ErrorCode::Io);

    Sha256Digest digest{};
    unsigned int digest_size = 0;
    // The context is finalised only once: fd is already -1, so a repeated finish stops at the
    // check above.
    if (EVP_DigestFinal_ex(d.sha, digest.data(), &digest_size) != 1 || digest_size != digest.size()) {
      return fail(ErrorCode::Internal);
    }
    // CRYPTO_memcmp takes the same time wherever the digests differ. A matching digest still fails
    // if the written length is wrong.
    if (d.written != entry->expected_size || CRYPTO_memcmp(digest.data(), entry->expected.data(), digest.size()) != 0) {
      return fail(ErrorCode::NotAllowed);
    }
    struct stat st {};
    // lstat does not follow a link, so the name must still be the same regular file holding
    // exactly the written bytes.
    if (::lstat(entry->path.c_str(), &st) != 0) return fail(ErrorCode::Io);
    if (!S_ISREG(st.st_mode) || st.st_dev != entry->device || st.st_ino != entry->inode ||
        static_cast<std::uint64_t>(st.st_size) != d.written) {
      return fail(ErrorCode::NotAllowed);
    }
    d.verified = true;
    return {};
  });
  if (!verified) {
    (void)remove(entry);
    return fail(verified.error());
  }
  return {};
}

Result<std::vector<std::uint8_t>> PreviewCacheState::read(std::string_view handle, std::uint64_t offset,
                                                          std::uint32_t length) {
  auto found = find(handle);
  if (!found) return fail(found.error());
  const std::shared_ptr<Entry> entry = std::move(*found);
  if (!entry) return fail(ErrorCode::NotAllowed);

  // The entry stays locked for the whole read: reads of one copy run one
  // after another, and a release waits for them.
  return entry->data.with([&](Entry::Data& d) -> Result<std::vector<std::uint8_t>> {
    // Uses the same bounds as append: the offset is at most the size, and the length fits in what
    // remains, checked without wrapping.
    if (d.removed || !d.verified || length < 1 || length > kMaxPieceBytes || offset > entry->expected_size ||
        length > entry->expected_size - offset) {
      return fail(ErrorCode::NotAllowed);
    }
    // Each read opens a fresh descriptor, closes it before returning, and repeats the identity
    // checks of open_for_reading.
    auto fd = entry->open_for_reading();
    if (!fd) return fail(fd.error());
    std::vector<std::uint8_t> bytes(length);
    const bool ok = read_all_at(*fd, bytes.data(), bytes.size(), offset);
    ::close(*fd);
    if (!ok) return fail(ErrorCode::Io);
    return bytes;
  });
}

Result<VerifiedCopy> PreviewCacheState::open_verified(std::string_view handle) {
  auto found = find(handle);
  if (!found) return fail(found.error());
  const std::shared_ptr<Entry> entry = std::move(*found);
  if (!entry) return fail(ErrorCode::NotAllowed);
  // The check and the open both happen under the entry lock, so a release cannot mark the entry
  // removed between them. The returned VerifiedCopy owns the descriptor.
  return entry->data.with([&](Entry::Data& d) -> Result<VerifiedCopy> {
    if (d.removed || !d.verified) return fail(ErrorCode::NotAllowed);
    auto fd = entry->open_for_reading();
    if (!fd) return fail(fd.error());
    return VerifiedCopy(*fd, entry->expected_size);
  });
}

Result<void> PreviewCacheState::release(std::string_view handle) {
  auto found = find(handle);
  if (!found) return fail(found.error());
  // A well-formed handle that is not known counts as already released.
  if (!*found) return {};
  return remove(*found);
}

Result<void> PreviewCacheState::clear() {
  std::vector<Record> taken;
  auto emptied = records_.with([&](std::vector<Record>& records) -> Result<void> {
    // Swapping empties the list under its lock; the files are closed and deleted afterwards,
    // outside that lock.
    taken.swap(records);
    return {};
  });
  if (!emptied) return emptied;
  for (const Record& r : taken) (void)close_and_delete(*r.entry);
  return {};
}

}  // namespace corvane::preview_cache
