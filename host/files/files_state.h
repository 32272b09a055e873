// Saving files where the user chooses and revealing them afterwards: the save
// panel flow shared by save_file and preview_cache_save, the record of paths
// saved in this run, and the commands save_file and show_in_folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/guarded.h"
#include "bridge/registry.h"
#include "files/atomic_file.h"
#include "files/save_names.h"
#include "platform/platform.h"

namespace corvane::files {

// base64url text of at most 100 MiB.
inline constexpr std::size_t kMaxSaveBytesB64Chars = 139'810'136;
inline constexpr std::size_t kMaxSaveBytes = 104'857'600;
// save_file's request: the base64url text and room for the other arguments.
inline constexpr std::size_t kMaxSaveBodyBytes = kMaxSaveBytesB64Chars + 64 * 1024;
inline constexpr std::string_view kDocumentsFolder = "Documents";

// What a save offers in its panel, checked: the extensions (normalised, no
// duplicates), the filter name and the requested default name.
struct SaveOptions {
  std::vector<std::string> extensions;
  std::string filter_name;
  std::string default_name;
};

// Checks the extensions, then the filter name; NOT_ALLOWED for the first that
// breaks its rule.
Result<SaveOptions> check_save_options(std::string_view default_name, std::string_view filter_name,
                                       const std::vector<std::string>& extensions);
// The bytes of a `bytesB64` argument: at most 139 810 136 characters of
// base64url without padding, decoding to at most 100 MiB. NOT_ALLOWED otherwise.
Result<std::vector<std::uint8_t>> decode_save_bytes(std::string_view bytes_b64);

// The current display name of the application (the save panel starts in a
// folder named after it).
using DisplayName = std::function<Result<std::string>()>;
// Writes the file at the chosen path, in one step.
using SaveWriter = std::function<Result<void>(const std::filesystem::path& target)>;

class FilesState {
 public:
  // `home` is the user's home folder (nullopt or a relative path when none is
  // known: the panel then gets no starting folder).
  FilesState(std::shared_ptr<platform::Panels> panels, std::shared_ptr<platform::Opener> opener,
             DisplayName display_name, std::optional<std::filesystem::path> home);

  // Shows the save panel (proposed name, one filter, starting in
  // Documents/<display name>, created when missing), gives the chosen path its
  // extension, writes it through `write` and records it. The saved path, or
  // nullopt when the user closed the panel.
  Result<std::optional<std::string>> save(const SaveOptions& options, const SaveWriter& write);
  // save_file: the bytes written atomically at the chosen path.
  Result<std::optional<std::string>> save_bytes(const SaveOptions& options, std::span<const std::uint8_t> bytes);

  // show_in_folder: NOT_ALLOWED unless `path` was saved in this run and is
  // absolute; IO when it no longer resolves; INTERNAL when the file manager
  // cannot be asked.
  Result<void> show_in_folder(std::string_view path);

  // The folder the panel starts in, created when missing; nullopt when there
  // is no home folder or the folder cannot be created.
  std::optional<std::filesystem::path> starting_folder(std::string_view display_name) const;

 private:
  std::shared_ptr<platform::Panels> panels_;
  std::shared_ptr<platform::Opener> opener_;
  DisplayName display_name_;
  std::optional<std::filesystem::path> home_;
  bridge::Guarded<std::map<std::string, std::filesystem::path>> saved_;
};

// save_file and show_in_folder.
void register_files_commands(bridge::Registry& registry, FilesState& state);

}  // namespace corvane::files
