/*
 * Table-driven tests feed raw host names and product versions through the two cleaning functions
 * and compare the results exactly. A third test builds a whole AppInfo from system facts and
 * checks its JSON form. The cases cover the edges: suffix case and spacing, control characters,
 * the UTF-16 limit at a surrogate pair, invalid UTF-8, embedded zero bytes and the 64-byte buffer.
 */
#include "device/app_info.h"

#include <gtest/gtest.h>

namespace corvane::device {
namespace {

TEST(AppInfo, DeviceNameCleaning) {
  struct Case {
    std::string host_name;
    std::string expected;
  };
  // Seventy ASCII letters are cut to 64, one UTF-16 unit each.
  const std::string seventy(70, 'a');
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 code units
  // "local" is kept because it is shorter than ".local", and ".local" alone empties to the
  // fallback.
  const Case cases[] = {
      {"studio-7", "studio-7"},
      {"  Reception PC \t", "Reception PC"},
      {"Labs-Mac.LOCAL", "Labs-Mac"},
      {"Labs-Mac.Local", "Labs-Mac"},
      {"Labs-Mac .local ", "Labs-Mac"},
      {"local", "local"},
      {".local", "Mac"},
      {"mac.localhost", "mac.localhost"},
      {seventy, std::string(64, 'a')},
      {"\x01\x02\x1F\x7F", "Mac"},
      {"a\xC2\x85\xC2\x9F" "b", "ab"},            // C1 controls are skipped
      {"Qualit\xC3\xA4t", "Qualit\xC3\xA4t"},      // non-ASCII kept
      {std::string(63, 'x') + emoji, std::string(63, 'x')},  // would need 65 units
      {std::string(62, 'x') + emoji + "y", std::string(62, 'x') + emoji},
      {"bad\xFF" "name", "Mac"},                  // not UTF-8 counts as empty
      {std::string("front\0desk", 10), "front"},  // up to the terminating zero
      {"", "Mac"},
      {"   ", "Mac"},
      {"\xE2\x80\x83" "host\xE3\x80\x80", "host"},  // Unicode white space trimmed
  };
  // Streaming the input identifies which case failed.
  for (const auto& c : cases) EXPECT_EQ(clean_device_name(c.host_name), c.expected) << c.host_name;
}

TEST(AppInfo, OsVersionFallsBackToTheBareName) {
  struct Case {
    std::optional<std::string> product_version;
    std::string expected;
  };
  // 63 characters plus the terminating zero fill the 64-byte buffer exactly; 64 characters do not
  // fit.
  const Case cases[] = {
      {std::nullopt, "macOS"},
      {"14.5", "macOS 14.5"},
      {" 15.0.1\n", "macOS 15.0.1"},
      {"", "macOS"},
      {" \t ", "macOS"},
      {std::string(63, '1'), "macOS " + std::string(63, '1')},
      {std::string(64, '1'), "macOS"},  // needs 65 bytes with its terminating zero
      {"14\xC0", "macOS"},
      {std::string("14.5\0junk", 9), "macOS 14.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_version_text(c.product_version), c.expected);
}

TEST(AppInfo, DescribesTheInstallationInItsContractValues) {
  // No product version and a ".local" host name, so the OS falls back to the bare name and the
  // suffix is removed.
  const AppInfo info = app_info(platform::SystemFacts{std::nullopt, "Front-Desk.local"});
  EXPECT_EQ(info.version, "1.1.0");
  EXPECT_EQ(info.os_version, "macOS");
  EXPECT_EQ(info.device_name, "Front-Desk");
  EXPECT_EQ(info.install_kind, "mac_app");
  const auto json = to_json(info);
  // Exactly the four fields, with no extra keys.
  EXPECT_EQ(json.size(), 4u);
  EXPECT_EQ(json.at("osVersion"), "macOS");
  EXPECT_EQ(json.at("installKind"), "mac_app");
}

}  // namespace
}  // namespace corvane::device
