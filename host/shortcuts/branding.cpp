/*
 * Carries out the two branding commands. Both commands check the base64url logo with
 * decode_png_argument. They then decode and square it through run_blocking, so the image work
 * leaves the command thread and any exception becomes INTERNAL. sync_shortcuts then replaces the
 * name held in BrandingState and asks the ShortcutEnvironment for the data directory and the
 * executable. It writes the content-named icon and the JSON record, and finally prunes older
 * icons.
 */
#include "shortcuts/branding.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "common/encoding.h"
#include "shortcuts/background.h"
#include "shortcuts/ico.h"
#include "shortcuts/png_codec.h"
#include "shortcuts/shortcut_name.h"
#include "shortcuts/square_logo.h"
#include "storage/storage.h"

namespace corvane::shortcuts {
namespace {

namespace fs = std::filesystem;
using bridge::ErrorCode;
using bridge::fail;

// Produces indented JSON such as {"v": 1, "names": ["Acme"]}; ordered_json keeps "v" before
// "names", so the same name always gives the same bytes.
std::string shortcut_record(const std::string& name) {
  nlohmann::ordered_json record;
  record["v"] = 1;
  record["names"] = nlohmann::ordered_json::array({name});
  return record.dump(2);
}

// Removes every icon file in the folder except `keep`; failures are ignored
// because a left-over icon only costs space.
void prune_icon_files(const fs::path& folder, const std::string& keep) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    const std::string file_name = entry.path().filename().string();
    // The kept icon and anything not named like an icon file are left in place.
    if (file_name == keep || !is_icon_file_name(file_name)) continue;
    std::error_code entry_ec;
    if (entry.is_directory(entry_ec)) continue;
    fs::remove(entry.path(), entry_ec);
  }
}

// The refresh itself, after the name has been replaced.
Result<void> write_shortcut_artefacts(const fs::path& data_dir, const std::string& name,
                                      const RgbaImage& square) {
  // The name is checked again here, so the record never holds a name that is_valid_shortcut_name
  // refuses.
  if (!is_valid_shortcut_name(name)) return fail(ErrorCode::NotAllowed);
  auto ico = icon_file(square);
  if (!ico) return std::unexpected(ico.error());

  const fs::path branding = data_dir / kBrandingFolder;
  // The name comes from the icon's own bytes, so resending an identical logo overwrites the same
  // file rather than adding another.
  const std::string icon_name = "app-" + sha256_hex(*ico).substr(0, 8) + ".ico";
  if (!storage::atomic_write(branding / icon_name, *ico)) return fail(ErrorCode::Io);

  // This platform keeps no shortcut files, so the record names the one
  // current display name.
  const std::string record = shortcut_record(name);
  if (!storage::atomic_write(data_dir / kShortcutRecordFile, as_bytes(record))) return fail(ErrorCode::Io);

  // Pruning runs only after both writes succeeded, so a failed write never leaves the folder
  // without the previous icon.
  prune_icon_files(branding, icon_name);
  return {};
}

}  // namespace

Result<std::string> BrandingState::display_name() {
  // Copies the name out under the guard, so the caller gets its own string.
  return name_.with([](std::string& name) -> Result<std::string> { return name; });
}

Result<void> BrandingState::set_display_name(std::string name) {
  return name_.with([&](std::string& current) -> Result<void> {
    current = std::move(name);
    return {};
  });
}

ShortcutEnvironment ShortcutEnvironment::of_process(const storage::Storage& storage) {
  return ShortcutEnvironment{
      [&storage]() { return storage.data_directory(); },
      []() { return current_executable_path(); },
  };
}

Result<fs::path> current_executable_path() {
  std::error_code ec;
  // Linux exposes the running binary through the /proc/self/exe link; an unreadable or empty
  // target becomes IO.
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return fail(ErrorCode::Io);
  return path;
}

Result<std::vector<std::uint8_t>> decode_png_argument(std::string_view png_b64) {
  // The text length is bounded before decoding, so oversized input is refused without allocating
  // for it; the decoded bytes are then checked again against kMaxPngBytes.
  if (png_b64.empty() || png_b64.size() > kMaxPngB64Chars) return fail(ErrorCode::NotAllowed);
  auto bytes = base64url_decode(png_b64);
  if (!bytes || bytes->empty() || bytes->size() > kMaxPngBytes) return fail(ErrorCode::NotAllowed);
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

bool is_icon_file_name(std::string_view file_name) {
  // 16 is 4 for "app-", 8 hex characters and 4 for ".ico", as in "app-0a1b2c3d.ico".
  return file_name.size() == 16 && file_name.starts_with("app-") && file_name.ends_with(".ico") &&
         is_lower_hex(file_name.substr(4, 8), 8);
}

Result<void> set_window_icon(platform::Window& window, std::string_view png_b64) {
  auto png = decode_png_argument(png_b64);
  if (!png) return std::unexpected(png.error());

  // The squared logo is re-encoded as PNG because the window takes PNG bytes; both steps run off
  // the command thread.
  auto icon = run_blocking([&]() -> Result<std::vector<std::uint8_t>> {
    auto square = decode_square_logo(*png, kWindowIconMaxSide);
    if (!square) return std::unexpected(square.error());
    return encode_png(*square);
  });
  if (!icon) return std::unexpected(icon.error());
  if (!window.set_icon_png(*icon)) return fail(ErrorCode::Internal);
  return {};
}

Result<void> sync_shortcuts(BrandingState& state, const ShortcutEnvironment& env, std::string_view name,
                            std::string_view png_b64) {
  if (!is_valid_shortcut_name(name)) return fail(ErrorCode::NotAllowed);
  auto png = decode_png_argument(png_b64);
  if (!png) return std::unexpected(png.error());

  // The logo is decoded before the name changes, so a logo that is refused
  // leaves the display name as it was.
  auto square = run_blocking([&] { return decode_square_logo(*png, kSquareLogoMaxSide); });
  if (!square) return std::unexpected(square.error());

  const std::string display_name(name);
  if (auto replaced = state.set_display_name(display_name); !replaced) return replaced;

  // The plan: where to write, and the executable the shortcuts would start
  // (no shortcut folders exist on this platform).
  if (!env.data_directory || !env.executable_path) return fail(ErrorCode::Io);
  const auto data_dir = env.data_directory();
  // The name has already been replaced at this point, so each IO return from here on leaves the
  // new name in place.
  if (!data_dir) return fail(ErrorCode::Io);
  if (!env.executable_path()) return fail(ErrorCode::Io);

  // The writing also runs on a worker thread, and the record receives exactly the name just
  // stored.
  return run_blocking([&] { return write_shortcut_artefacts(*data_dir, display_name, *square); });
}

}  // namespace corvane::shortcuts
