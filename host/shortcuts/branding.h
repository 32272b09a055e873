// Branding of the window and the shortcut artefacts: the company's logo as
// the window icon, the display name for the rest of the run, the multi-size
// icon file named after its content, and the record of shortcut names.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/command_error.h"
#include "bridge/guarded.h"
#include "bridge/registry.h"
#include "platform/platform.h"

namespace corvane::storage {
class Storage;
}

namespace corvane::shortcuts {

using bridge::Result;

inline constexpr std::string_view kProductName = "Corvane";
// Base64url text of at most 2 MiB of bytes.
inline constexpr std::size_t kMaxPngB64Chars = 2'796'204;
// Sides of the square logo behind the icon file and of the window icon.
inline constexpr std::uint32_t kSquareLogoMaxSide = 512;
inline constexpr std::uint32_t kWindowIconMaxSide = 256;

inline constexpr std::string_view kBrandingFolder = "branding";
inline constexpr std::string_view kShortcutRecordFile = "shortcuts.json";

// The managed state: the current display name, "Corvane" at every start.
class BrandingState {
 public:
  BrandingState() : name_(std::string(kProductName)) {}

  // The display name (the save panel starts in a folder named after it).
  // INTERNAL when the state is poisoned.
  Result<std::string> display_name();
  Result<void> set_display_name(std::string name);

 private:
  bridge::Guarded<std::string> name_;
};

// Where the refresh writes and what it needs to know about the installation.
struct ShortcutEnvironment {
  std::function<Result<std::filesystem::path>()> data_directory;
  std::function<Result<std::filesystem::path>()> executable_path;

  // The storage module's data directory and this process's executable. The
  // storage object must outlive the environment.
  static ShortcutEnvironment of_process(const storage::Storage& storage);
};

// The running executable's path; IO when the system does not tell.
Result<std::filesystem::path> current_executable_path();

// Checks and decodes a `pngB64` argument: 1 to 2 796 204 characters of
// base64url without padding, decoding to at most 2 MiB. NOT_ALLOWED otherwise.
Result<std::vector<std::uint8_t>> decode_png_argument(std::string_view png_b64);

// set_window_icon: the logo, squared and at most 256 pixels, as the main
// window's icon. NOT_ALLOWED for a bad logo, INTERNAL when the window refuses.
Result<void> set_window_icon(platform::Window& window, std::string_view png_b64);

// sync_shortcuts: checks name and logo, replaces the display name, writes
// "branding/app-<digest>.ico" and "shortcuts.json" into the data directory and
// removes older icon files. A refused name or logo changes nothing; once the
// name is replaced it stays replaced even when writing fails (IO).
Result<void> sync_shortcuts(BrandingState& state, const ShortcutEnvironment& env, std::string_view name,
                            std::string_view png_b64);

// "app-" + 8 lowercase hexadecimal characters + ".ico".
bool is_icon_file_name(std::string_view file_name);

// Registers set_window_icon and sync_shortcuts. The state, the window and the
// environment's sources must outlive the registry.
void register_shortcuts_commands(bridge::Registry& registry, BrandingState& state,
                                 std::shared_ptr<platform::Window> window, ShortcutEnvironment env);

}  // namespace corvane::shortcuts
