// The set-up step that runs once after the managed states exist and before
// the page loads: left-over preview files are cleared and the window gets the
// base colour of the current appearance.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/platform.h"

namespace corvane::app {

struct Rgb {
  std::uint8_t red, green, blue;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kLightBaseColour{243, 244, 248};
inline constexpr Rgb kDarkBaseColour{32, 32, 36};

// Dark only when the appearance is known to be dark.
Rgb base_colour_for(platform::Appearance appearance);

// Deletes every regular file in <data dir>/cache whose name starts with
// "preview-" and ends with ".bin". Anything that fails is skipped silently.
// Returns the number of files deleted.
int clear_left_over_previews(const std::filesystem::path& data_directory);

}  // namespace corvane::app
