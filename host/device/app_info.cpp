/*
 * Builds the description of this installation from system facts. os_version_text turns the
 * optional product version into "macOS" or "macOS <version>". clean_device_name turns the raw host
 * name into a display name. app_info adds the fixed version and install kind to these. Both
 * cleaning functions first cut the value at its first zero byte and treat text that is not UTF-8
 * as unusable, so every field ends up with a value.
 */
#include "device/app_info.h"

#include "common/utf8.h"

namespace corvane::device {
namespace {

// The value as a C string would see it: up to the first zero byte.
std::string_view up_to_zero(std::string_view value) { return value.substr(0, value.find('\0')); }

// Lowercases only A–Z before comparing the last six characters, so "Labs-Mac.LOCAL" matches and
// "mac.localhost" does not.
bool ends_with_local(std::string_view name) {
  static constexpr std::string_view kSuffix = ".local";
  if (name.size() < kSuffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - kSuffix.size());
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

// Covers C0 controls 0–31, DEL and the C1 range 128–159, so U+0085 is dropped as well as tab or
// line feed.
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

}  // namespace

std::string os_version_text(const std::optional<std::string>& product_version) {
  static constexpr std::string_view kBare = "macOS";
  // The query fills a 64-byte buffer including the terminating zero.
  if (!product_version || product_version->size() + 1 > kProductVersionBufferBytes) return std::string(kBare);
  const std::string_view value = up_to_zero(*product_version);
  // A single bad byte such as "14\xC0" gives the bare name, never part of the value.
  if (!text::decode_utf8(value)) return std::string(kBare);
  const std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return std::string(kBare);
  return std::string(kBare) + " " + std::string(trimmed);
}

std::string clean_device_name(std::string_view host_name) {
  // The 255-byte cut comes before the zero search, so a longer name loses its tail even without a
  // zero byte.
  std::string_view name = up_to_zero(host_name.substr(0, kHostNameMaxBytes));
  if (!text::decode_utf8(name)) name = {};
  name = text::trim(name);
  // Trims again after removing the six suffix bytes: "Labs-Mac .local " becomes "Labs-Mac", while
  // ".local" alone becomes empty and so "Mac".
  if (ends_with_local(name)) name = text::trim(name.substr(0, name.size() - 6));

  std::string out;
  std::size_t units = 0;
  const auto points = text::decode_utf8(name);
  for (const auto& point : points.value_or(std::vector<text::CodePoint>{})) {
    if (is_control(point.value)) continue;
    // Code points above U+FFFF take a surrogate pair in UTF-16 and count as two units.
    const std::size_t width = point.value > 0xFFFF ? 2 : 1;
    // Stops at the first character that does not fit instead of skipping it: 63 letters plus an
    // emoji would need 65 units, so the result is the 63 letters.
    if (units + width > kDeviceNameMaxUtf16Units) break;
    units += width;
    out.append(point.bytes);
  }
  return out.empty() ? std::string(kFallbackDeviceName) : out;
}

AppInfo app_info(const platform::SystemFacts& facts) {
  return AppInfo{std::string(kAppVersion), os_version_text(facts.os_product_version),
                 clean_device_name(facts.host_name), std::string(kInstallKind)};
}

// ordered_json keeps insertion order, so keys come out as version, osVersion, deviceName,
// installKind.
nlohmann::ordered_json to_json(const AppInfo& info) {
  nlohmann::ordered_json out;
  out["version"] = info.version;
  out["osVersion"] = info.os_version;
  out["deviceName"] = info.device_name;
  out["installKind"] = info.install_kind;
  return out;
}

}  // namespace corvane::device
