// The preview cache: large documents opened again for a preview are streamed
// by the interface into a file that the host keeps, appended strictly in
// order, verified against the size and fingerprint the upload promised, and
// only then read from or saved where the user chooses.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/guarded.h"
#include "bridge/registry.h"
#include "common/encoding.h"
#include "files/files_state.h"
#include "storage/storage.h"

namespace corvane::preview_cache {

using bridge::Result;

inline constexpr std::size_t kMaxEntries = 2;
inline constexpr std::uint64_t kMaxCopyBytes = 1024ull * 1024 * 1024;
inline constexpr std::uint32_t kMaxPieceBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxOffsetDigits = 16;
inline constexpr std::string_view kCacheFolder = "cache";

// "preview-" + handle + ".bin".
std::string cache_file_name(std::string_view handle);

// A verified copy opened for saving: the descriptor and the verified size.
struct VerifiedCopy {
  int fd = -1;
  std::uint64_t size = 0;
  VerifiedCopy() = default;
  VerifiedCopy(int f, std::uint64_t s) : fd(f), size(s) {}
  VerifiedCopy(VerifiedCopy&& other) noexcept : fd(other.fd), size(other.size) { other.fd = -1; }
  VerifiedCopy& operator=(VerifiedCopy&&) = delete;
  ~VerifiedCopy();
};

class PreviewCacheState {
 public:
  explicit PreviewCacheState(std::shared_ptr<storage::Storage> storage);
  ~PreviewCacheState();

  // preview_cache_begin: a new, empty cache file for a copy of `size_bytes`
  // bytes whose SHA-256 is `sha256` (64 lowercase hexadecimal characters).
  // The oldest entry beyond two is removed with its file.
  Result<std::string> begin(std::uint64_t size_bytes, std::string_view sha256);
  // preview_cache_append with its headers already read: `x_offset` is the
  // header text. Appends are strictly sequential; a refused append changes
  // nothing.
  Result<void> append(std::optional<std::string> x_handle, std::optional<std::string> x_offset,
                      std::string_view bytes);
  // preview_cache_finish: closes the copy for appends and verifies its size
  // and fingerprint; a copy that does not match is removed with its file.
  Result<void> finish(std::string_view handle);
  // preview_cache_read: bytes of a verified copy.
  Result<std::vector<std::uint8_t>> read(std::string_view handle, std::uint64_t offset, std::uint32_t length);
  // The verified copy opened read-only for preview_cache_save. NOT_ALLOWED
  // for an unknown or unverified handle; IO when the file changed.
  Result<VerifiedCopy> open_verified(std::string_view handle);
  // preview_cache_release: removes the entry and deletes its file.
  Result<void> release(std::string_view handle);
  // At sign-out: every entry removed, every file deleted.
  Result<void> clear();

  std::size_t size();

 private:
  struct Entry;
  struct Record {
    std::string handle;
    std::shared_ptr<Entry> entry;
  };

  Result<std::shared_ptr<Entry>> find(std::string_view handle);
  // Takes the entry's record out of the table (when still there), closes its
  // file and deletes it.
  Result<void> remove(const std::shared_ptr<Entry>& entry);
  static Result<void> close_and_delete(Entry& entry);

  std::shared_ptr<storage::Storage> storage_;
  bridge::Guarded<std::vector<Record>> records_;
  std::once_flag orphans_removed_;
};

// preview_cache_begin, _append, _finish, _read, _save and _release. Saving
// uses the files module's save flow.
void register_preview_cache_commands(bridge::Registry& registry, PreviewCacheState& state, files::FilesState& files);

}  // namespace corvane::preview_cache
