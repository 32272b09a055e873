// ".window-state.json": per window label its size, position and maximised
// flag, saved when the window changes and applied when it is created.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace corvane::platform::linux_impl {

struct WindowGeometry {
  int width = 1440;
  int height = 900;
  std::optional<int> x, y;
  bool maximized = false;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

inline constexpr int kInitialWidth = 1440;
inline constexpr int kInitialHeight = 900;
inline constexpr int kMinimumWidth = 1280;
inline constexpr int kMinimumHeight = 720;

std::filesystem::path window_state_file(const std::filesystem::path& config_directory);

// Unreadable or malformed files, and sizes below the minimum, give nothing.
std::optional<WindowGeometry> load_window_geometry(const std::filesystem::path& file, const std::string& label);
bool save_window_geometry(const std::filesystem::path& file, const std::string& label,
                          const WindowGeometry& geometry);

}  // namespace corvane::platform::linux_impl
