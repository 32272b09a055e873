/*
 * Exercises the branding commands against a fake platform and a throwaway storage home.
 * sync_shortcuts checks a name and a base64url PNG, updates the display name, writes an icon named
 * by its digest under branding, and then writes shortcuts.json. set_window_icon squares the logo
 * for the fake window. Refused input must leave name, record and icons untouched, whereas failures
 * after the checks keep the new name. The last test sends both commands through the dispatcher's
 * argument checks.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "bridge/dispatcher.h"
#include "common/encoding.h"
#include "platform/test/fake_platform.h"
#include "shortcuts/branding.h"
#include "shortcuts/tests/png_fixtures.h"
#include "storage/storage.h"

namespace corvane::shortcuts {
namespace {

namespace fs = std::filesystem;
using bridge::ErrorCode;
using test::b64_of;
using test::filled;
using test::png_header_claiming;
using test::png_of;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts only regular files whose names pass is_icon_file_name, so look-alike names and folders
// are left out.
std::vector<std::string> icon_files(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (is_icon_file_name(name) && entry.is_regular_file()) names.push_back(name);
  }
  return names;
}

struct BrandingFixture : ::testing::Test {
  fs::path home;
  platform::test::FakeFacilities fakes;
  std::unique_ptr<storage::Storage> storage;
  BrandingState state;
  ShortcutEnvironment env;
  fs::path data_dir;
  fs::path branding;

  void SetUp() override {
    // A home per process and test name keeps runs and tests apart; leftovers from an earlier run
    // are removed before use.
    home = fs::temp_directory_path() /
           ("corvane-branding-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home);
    storage = std::make_unique<storage::Storage>(fakes.key_store, storage::Environment{home.string(), {}});
    env = ShortcutEnvironment::of_process(*storage);
    data_dir = storage->data_directory().value();
    branding = data_dir / "branding";
  }
  void TearDown() override { fs::remove_all(home); }

  // Logos that differ only in red give different PNG bytes and so a different icon.
  std::string logo(std::uint32_t w, std::uint32_t h, std::uint8_t red) { return b64_of(png_of(filled(w, h, red, 0, 0))); }
};

TEST_F(BrandingFixture, SyncWritesOneIconNamedByItsDigestAndTheRecord) {
  EXPECT_EQ(state.display_name().value(), "Corvane");
  ASSERT_TRUE(sync_shortcuts(state, env, "Acme Pharma", logo(300, 100, 200)));
  EXPECT_EQ(state.display_name().value(), "Acme Pharma");

  const auto icons = icon_files(branding);
  ASSERT_EQ(icons.size(), 1u);
  const std::string ico = read_text(branding / icons[0]);
  EXPECT_EQ(icons[0], "app-" + sha256_hex(as_bytes(ico)).substr(0, 8) + ".ico");
  // The record is JSON with two-space indents, version 1 and the synced names.
  EXPECT_EQ(read_text(data_dir / "shortcuts.json"), "{\n  \"v\": 1,\n  \"names\": [\n    \"Acme Pharma\"\n  ]\n}");

  // The same logo again: the same file, still only one.
  ASSERT_TRUE(sync_shortcuts(state, env, "Acme Pharma", logo(300, 100, 200)));
  // Equal listings show that the same logo yields the same icon bytes, and so the same digest
  // name.
  EXPECT_EQ(icon_files(branding), icons);
}

TEST_F(BrandingFixture, AnotherLogoReplacesTheOldIconAndLeavesOtherFilesAlone) {
  ASSERT_TRUE(sync_shortcuts(state, env, "Acme", logo(64, 64, 10)));
  const auto first = icon_files(branding);
  ASSERT_EQ(first.size(), 1u);

  // Files that only look similar, and a folder with an icon's name, stay.
  const std::vector<std::string> keep = {"app-ABCDEF12.ico", "app-1234567.ico", "app-123456789.ico",
                                         "app-12345678.ico.bak", "notes.txt"};
  // Uppercase hex, seven or nine hex digits and a .bak suffix all fail the icon-name pattern.
  for (const auto& name : keep) std::ofstream(branding / name) << "x";
  fs::create_directory(branding / "app-00000000.ico");
  // A regular file that matches the pattern counts as an old icon and must be removed by the next
  // sync.
  std::ofstream(branding / "app-ffffffff.ico") << "stale";

  ASSERT_TRUE(sync_shortcuts(state, env, "Acme", logo(64, 64, 20)));
  const auto second = icon_files(branding);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
  EXPECT_FALSE(fs::exists(branding / "app-ffffffff.ico"));
  for (const auto& name : keep) EXPECT_TRUE(fs::exists(branding / name)) << name;
  EXPECT_TRUE(fs::is_directory(branding / "app-00000000.ico"));
}

TEST_F(BrandingFixture, RefusedCallsChangeNothing) {
  ASSERT_TRUE(sync_shortcuts(state, env, "Acme", logo(32, 32, 1)));
  const std::string record = read_text(data_dir / "shortcuts.json");
  const auto icons = icon_files(branding);

  const std::string good = logo(32, 32, 2);
  struct Case { std::string name; std::string png_b64; const char* why; };
  // Each case breaks one rule: name, base64url form (no padding, no '+'), encoded or decoded size,
  // PNG validity, or claimed dimensions.
  const std::vector<Case> cases = {
      {"A", good, "name too short"},
      {" Beta", good, "leading space"},
      {"con.Beta", good, "device name"},
      {"Beta", "", "empty logo"},
      {"Beta", good + "=", "padding"},
      {"Beta", "ab+c", "plus sign"},
      {"Beta", std::string(kMaxPngB64Chars + 1, 'A'), "too long"},
      {"Beta", b64_of(std::vector<std::uint8_t>(kMaxPngBytes + 1, 0)), "over 2 MiB decoded"},
      {"Beta", "aGVsbG8gd29ybGQ", "valid base64url, not a PNG"},
      {"Beta", b64_of(png_header_claiming(40000, 40000)), "PNG bomb"},
      {"Beta", b64_of(png_of(filled(8193, 2, 0, 0, 0))), "wider than 8192"},
  };
  for (const auto& c : cases) {
    auto result = sync_shortcuts(state, env, c.name, c.png_b64);
    ASSERT_FALSE(result) << c.why;
    EXPECT_TRUE(result.error().is(ErrorCode::NotAllowed)) << c.why;
  }
  // Both arguments are checked before the name, the record or the icon folder is touched.
  EXPECT_EQ(state.display_name().value(), "Acme");
  EXPECT_EQ(read_text(data_dir / "shortcuts.json"), record);
  EXPECT_EQ(icon_files(branding), icons);
}

TEST_F(BrandingFixture, WriteFailuresAreIoAndKeepTheNewName) {
  // A storage built from an empty environment has no data directory, so the write fails with Io.
  storage::Storage homeless(fakes.key_store, storage::Environment{});
  auto no_dir = sync_shortcuts(state, ShortcutEnvironment::of_process(homeless), "Beta", logo(8, 8, 1));
  ASSERT_FALSE(no_dir);
  EXPECT_TRUE(no_dir.error().is(ErrorCode::Io));
  EXPECT_EQ(state.display_name().value(), "Beta");

  ShortcutEnvironment no_exe = env;
  no_exe.executable_path = [] { return Result<fs::path>(bridge::fail(ErrorCode::Io)); };
  EXPECT_EQ(sync_shortcuts(state, no_exe, "Gamma", logo(8, 8, 1)).error(), ErrorCode::Io);

  // "branding" taken by a plain file: the icon cannot be written.
  fs::create_directories(data_dir);
  std::ofstream(branding) << "not a folder";
  auto blocked = sync_shortcuts(state, env, "Delta", logo(8, 8, 1));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().is(ErrorCode::Io));
  EXPECT_EQ(state.display_name().value(), "Delta");
  // The record is written only once the icon is in place.
  EXPECT_FALSE(fs::exists(data_dir / "shortcuts.json"));
}

TEST_F(BrandingFixture, WindowIconIsTheSquaredLogoAtMost256) {
  platform::test::FakeWindow& window = *fakes.window;
  // 1000 x 500 becomes a 256 square in which the image covers 500 / 1000 x 256 = 128 rows from row
  // 64, so row 10 is transparent and row 128 is opaque.
  ASSERT_TRUE(set_window_icon(window, logo(1000, 500, 255)));
  ASSERT_TRUE(set_window_icon(window, logo(30, 60, 255)));
  const auto icons = window.icons();
  ASSERT_EQ(icons.size(), 2u);
  const auto big = decode_png(icons[0]).value();
  EXPECT_EQ(big.width, 256u);
  EXPECT_EQ(big.height, 256u);
  EXPECT_EQ(big.at(128, 10)[3], 0);
  EXPECT_EQ(big.at(128, 128)[3], 255);
  const auto small = decode_png(icons[1]).value();
  // 30 x 60 is not enlarged: the side stays 60 and the image fills columns 15 to 44, so column 5
  // is transparent.
  EXPECT_EQ(small.width, 60u);
  EXPECT_EQ(small.at(5, 30)[3], 0);

  EXPECT_EQ(set_window_icon(window, "not+base64").error(), ErrorCode::NotAllowed);
  EXPECT_EQ(set_window_icon(window, b64_of(png_header_claiming(9000, 10))).error(), ErrorCode::NotAllowed);
  // Refused icons never reach the window.
  EXPECT_EQ(window.icons().size(), 2u);

  window.set_succeed(false);
  // A window that refuses the icon gives Internal, not NotAllowed.
  EXPECT_EQ(set_window_icon(window, logo(4, 4, 1)).error(), ErrorCode::Internal);
}

TEST_F(BrandingFixture, CommandsThroughTheDispatcher) {
  bridge::Registry registry;
  register_shortcuts_commands(registry, state, fakes.window, env);
  const bridge::Dispatcher dispatcher(registry);
  auto call = [&](const std::string& name, const bridge::Json& args) {
    return dispatcher.dispatch(bridge::Call{name, args.dump(), {}}, nullptr);
  };
  using Kind = bridge::Answer::Kind;

  const std::string png = logo(20, 10, 7);
  auto synced = call("sync_shortcuts", {{"name", "Acme"}, {"pngB64", png}});
  EXPECT_EQ(synced.kind, Kind::Json);
  EXPECT_EQ(synced.body, "null");
  EXPECT_EQ(call("set_window_icon", {{"pngB64", png}}).body, "null");
  EXPECT_EQ(fakes.window->icons().size(), 1u);

  // A rule refusal still comes back as a body naming the error code.
  EXPECT_EQ(call("sync_shortcuts", {{"name", "A"}, {"pngB64", png}}).body, "\"NOT_ALLOWED\"");
  // A missing or mistyped argument is rejected before the command runs, so the name stays Acme.
  EXPECT_EQ(call("sync_shortcuts", {{"name", "Beta"}}).kind, Kind::Rejected);
  EXPECT_EQ(call("sync_shortcuts", {{"name", 5}, {"pngB64", png}}).kind, Kind::Rejected);
  EXPECT_EQ(call("set_window_icon", bridge::Json::object()).kind, Kind::Rejected);
  EXPECT_EQ(state.display_name().value(), "Acme");

  bridge::Registry no_window_registry;
  BrandingState other;
  // Registered without a window, set_window_icon answers INTERNAL.
  register_shortcuts_commands(no_window_registry, other, nullptr, env);
  EXPECT_EQ(bridge::Dispatcher(no_window_registry)
                .dispatch(bridge::Call{"set_window_icon", bridge::Json{{"pngB64", png}}.dump(), {}}, nullptr)
                .body,
            "\"INTERNAL\"");
}

}  // namespace
}  // namespace corvane::shortcuts
