/*
 * Checks a save request and runs the FilesState flow. save_bytes passes a writer built on
 * write_atomically to save. save takes the display name, prepares the panel, writes the chosen
 * path and records it in saved_. show_in_folder reveals only paths found in that record, reading
 * it through the same Guarded access.
 */
#include "files/files_state.h"

#include <system_error>

#include "common/encoding.h"

namespace corvane::files {
namespace {

namespace fs = std::filesystem;
using bridge::ErrorCode;
using bridge::fail;

}  // namespace

// Extensions are checked before the filter name, so when both are wrong the extensions' error is
// returned.
Result<SaveOptions> check_save_options(std::string_view default_name, std::string_view filter_name,
                                       const std::vector<std::string>& extensions) {
  auto checked = check_save_extensions(extensions);
  if (!checked) return fail(checked.error());
  if (auto ok = check_filter_name(filter_name); !ok) return fail(ok.error());
  return SaveOptions{std::move(*checked), std::string(filter_name), std::string(default_name)};
}

Result<std::vector<std::uint8_t>> decode_save_bytes(std::string_view bytes_b64) {
  // Every 4 characters carry 3 bytes, a trailing 2 or 3 characters 1 or 2:
  // the decoded size is known before decoding.
  const std::size_t decoded_size = bytes_b64.size() / 4 * 3 + (bytes_b64.size() % 4 == 0 ? 0 : bytes_b64.size() % 4 - 1);
  // Both sizes are checked before decoding, so oversized text is refused without being decoded;
  // the decoded size is checked again below.
  if (bytes_b64.size() > kMaxSaveBytesB64Chars || decoded_size > kMaxSaveBytes) return fail(ErrorCode::NotAllowed);
  auto decoded = base64url_decode(bytes_b64);
  if (!decoded || decoded->size() > kMaxSaveBytes) return fail(ErrorCode::NotAllowed);
  return std::vector<std::uint8_t>(decoded->begin(), decoded->end());
}

FilesState::FilesState(std::shared_ptr<platform::Panels> panels, std::shared_ptr<platform::Opener> opener,
                       DisplayName display_name, std::optional<fs::path> home)
    : panels_(std::move(panels)),
      opener_(std::move(opener)),
      display_name_(std::move(display_name)),
      home_(std::move(home)) {}

std::optional<fs::path> FilesState::starting_folder(std::string_view display_name) const {
  // With no home, or a relative one, the request gets no default folder.
  if (!home_ || !home_->is_absolute()) return std::nullopt;
  fs::path folder = *home_ / kDocumentsFolder / safe_name(display_name, kFallbackFolderName);
  std::error_code ec;
  // An existing folder is not an error. is_directory then catches a plain file already sitting at
  // that name.
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

Result<std::optional<std::string>> FilesState::save(const SaveOptions& options, const SaveWriter& write) {
  // Without a display-name callback the fallback folder name is used, so only a failing callback
  // can stop the save here.
  auto display_name = display_name_ ? display_name_() : Result<std::string>(std::string(kFallbackFolderName));
  if (!display_name) return fail(display_name.error());

  platform::SavePanelRequest request;
  if (auto folder = starting_folder(*display_name)) request.default_folder = folder->string();
  request.default_name = default_file_name(options.default_name, options.extensions);
  request.filters.push_back({options.filter_name, options.extensions});

  std::optional<std::string> chosen;
  // Any exception from the panel becomes INTERNAL.
  try {
    chosen = panels_->save_file(request);
  } catch (...) {
    return fail(ErrorCode::Internal);
  }
  // A closed panel is a success with nullopt; nothing is written or recorded.
  if (!chosen) return std::optional<std::string>();

  // The extension is added before writing, so the recorded and returned path names the file
  // actually written.
  const std::string path = with_save_extension(*chosen, options.extensions);
  if (auto written = write(fs::path(path)); !written) return fail(written.error());

  auto recorded = saved_.with([&](auto& saved) -> Result<void> {
    // The returned string is the key, so show_in_folder finds it with the same text. Saving the
    // same path again just replaces the entry.
    saved.insert_or_assign(path, fs::path(path));
    return {};
  });
  if (!recorded) return fail(recorded.error());
  return std::optional<std::string>(path);
}

Result<std::optional<std::string>> FilesState::save_bytes(const SaveOptions& options,
                                                          std::span<const std::uint8_t> bytes) {
  return save(options, [&](const fs::path& target) { return write_atomically(target, bytes); });
}

Result<void> FilesState::show_in_folder(std::string_view path) {
  auto recorded = saved_.with([&](auto& saved) -> Result<fs::path> {
    const auto it = saved.find(std::string(path));
    if (it == saved.end()) return fail(ErrorCode::NotAllowed);
    const std::string text = it->second.string();
    // Only absolute recorded paths may be revealed.
    if (text.empty() || text.front() != '/') return fail(ErrorCode::NotAllowed);
    return it->second;
  });
  if (!recorded) return fail(recorded.error());

  std::error_code ec;
  // canonical fails once the file is gone or a component no longer resolves, which answers IO.
  const fs::path canonical = fs::canonical(*recorded, ec);
  if (ec) return fail(ErrorCode::Io);
  bool revealed = false;
  try {
    revealed = opener_->reveal_path(canonical.string());
  } catch (...) {
    revealed = false;
  }
  if (!revealed) return fail(ErrorCode::Internal);
  return {};
}

}  // namespace corvane::files
