// The installation description answered by `app_info`: version, operating
// system, computer name and kind of installation. Never fails: every missing
// piece has its fallback.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/version.h"
#include "platform/platform.h"

namespace corvane::device {

inline constexpr std::string_view kAppVersion = kProductVersion;
inline constexpr std::string_view kInstallKind = "mac_app";
inline constexpr std::string_view kFallbackDeviceName = "Mac";
inline constexpr std::size_t kProductVersionBufferBytes = 64;
inline constexpr std::size_t kHostNameMaxBytes = 255;
inline constexpr std::size_t kDeviceNameMaxUtf16Units = 64;

struct AppInfo {
  std::string version;
  std::string os_version;
  std::string device_name;
  std::string install_kind;
};

// "macOS " + the trimmed product version, or "macOS" when the query failed,
// does not fit the 64-byte buffer, is not UTF-8 or is blank.
std::string os_version_text(const std::optional<std::string>& product_version);
// The host name made fit for display: trimmed, without ".local" (any case),
// without control characters, at most 64 UTF-16 code units; "Mac" when empty.
std::string clean_device_name(std::string_view host_name);

AppInfo app_info(const platform::SystemFacts& facts);
nlohmann::ordered_json to_json(const AppInfo& info);

}  // namespace corvane::device
