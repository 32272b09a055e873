// Upload handles: a file the user picked in the open panel, remembered behind
// an opaque handle, and answered about through that handle only: its size, its
// SHA-256 fingerprint and byte ranges of it. Every hash and read proves that it
// still reads the very file that was picked.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/guarded.h"
#include "bridge/registry.h"
#include "platform/platform.h"

namespace corvane::upload_files {

using bridge::Result;

inline constexpr std::size_t kMaxHandles = 4;
inline constexpr std::size_t kMaxPickExtensions = 9;
inline constexpr std::uint64_t kMaxFileBytes = 1024ull * 1024 * 1024;
inline constexpr std::uint32_t kMaxReadBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kHashBufferBytes = 1024 * 1024;
inline constexpr std::uint64_t kProgressStepBytes = 16ull * 1024 * 1024;
inline constexpr std::string_view kPickFilterName = "Files you can upload";

// The file as it was when picked: the same-file check compares every later
// open against this.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::optional<timespec> modified;
};

struct UploadEntry {
  std::filesystem::path path;
  FileIdentity identity;
  // Set by cancel, release, eviction and clearing; never cleared.
  std::atomic<bool> cancelled{false};
};

struct PickedFile {
  std::optional<std::string> handle;  // nullopt: the file may not be used
  std::string file_name;
  std::uint64_t size_bytes = 0;
};

// Called with (done, total) while a hash runs.
using HashProgress = std::function<void(std::uint64_t done_bytes, std::uint64_t total_bytes)>;

// 1 to 9 pick extensions (pdf docx xlsx pptx txt csv png jpg jpeg), leading
// dots stripped and lower-cased, duplicates dropped keeping the first.
// NOT_ALLOWED otherwise.
Result<std::vector<std::string>> check_pick_extensions(const std::vector<std::string>& extensions);

class UploadFilesState {
 public:
  explicit UploadFilesState(std::shared_ptr<platform::Panels> panels);

  // upload_pick: the open panel with one filter; nullopt when the user closed
  // it. A file that may not be used is reported without a handle.
  Result<std::optional<PickedFile>> pick(const std::vector<std::string>& extensions);
  // upload_hash: the lowercase hexadecimal SHA-256 of the whole file.
  Result<std::string> hash(std::string_view handle, const HashProgress& progress);
  // upload_read: exactly `length` bytes from `offset`.
  Result<std::vector<std::uint8_t>> read(std::string_view handle, std::uint64_t offset, std::uint32_t length);
  // upload_cancel: later hashes and reads on the handle answer CANCELLED.
  Result<void> cancel(std::string_view handle);
  // upload_release: the handle is forgotten; work running on it stops.
  Result<void> release(std::string_view handle);
  // At sign-out: every handle is forgotten and its work stops.
  Result<void> cancel_all();

  // Registers an already checked file (the second half of a pick).
  Result<std::string> add(std::filesystem::path path, FileIdentity identity);
  std::size_t size();

 private:
  struct Record {
    std::string handle;
    std::shared_ptr<UploadEntry> entry;
  };

  // The entry of a well-formed handle, nullptr when unknown; NOT_ALLOWED for
  // a malformed handle.
  Result<std::shared_ptr<UploadEntry>> find(std::string_view handle);

  std::shared_ptr<platform::Panels> panels_;
  bridge::Guarded<std::vector<Record>> records_;
};

// upload_pick, upload_hash, upload_read, upload_cancel and upload_release.
void register_upload_files_commands(bridge::Registry& registry, UploadFilesState& state);

}  // namespace corvane::upload_files
