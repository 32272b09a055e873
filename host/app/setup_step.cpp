/*
 * Picks the window's base colour from the appearance, and sweeps left-over preview files out of
 * the cache folder while counting each one removed.
 */
#include "app/setup_step.h"

#include <system_error>

namespace corvane::app {

Rgb base_colour_for(platform::Appearance appearance) {
  return appearance == platform::Appearance::Dark ? kDarkBaseColour : kLightBaseColour;
}

int clear_left_over_previews(const std::filesystem::path& data_directory) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(data_directory / "cache", ec);
  // A missing or unreadable cache folder yields 0 with nothing touched, as the "nothing-here" test
  // expects.
  if (ec) return 0;
  int deleted = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // symlink_status: a link named like a preview file is not a regular file.
    std::error_code status_ec;
    if (!fs::is_regular_file(it->symlink_status(status_ec)) || status_ec) continue;
    const std::string name = it->path().filename().string();
    // The size check only restates the 8-character prefix plus the 4-character suffix, so
    // "preview-.bin" itself matches.
    const bool matches = name.size() >= 12 && name.starts_with("preview-") && name.ends_with(".bin");
    if (!matches) continue;
    std::error_code remove_ec;
    if (fs::remove(it->path(), remove_ec)) ++deleted;
  }
  return deleted;
}

}  // namespace corvane::app
