/*
 * Tests the embedded file table with its content types and policy, the parsing and formatting of
 * the start-up report, and the set-up step's preview sweep and base colours. File tests work in a
 * temporary folder of their own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "app/embedded_files.h"
#include "app/setup_step.h"
#include "app/startup_report.h"
#include "common/encoding.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

// A folder under the system temp directory, named with the value of new_handle(), and removed with
// all its contents when the test ends.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("corvane-app-test-" + *new_handle());
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Writes text to the file, creating it or replacing what it held.
void touch(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

TEST(EmbeddedFiles, ServesTheTableWithTypesAndThePolicyOnThePage) {
  const auto page = serve_embedded("/index.html");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->is_page);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_NE(page->bytes.find("<title>t</title>"), std::string::npos);

  // The root path serves the same bytes as /index.html.
  const auto root = serve_embedded("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->bytes, page->bytes);

  const auto module = serve_embedded("/assets/a.js");
  ASSERT_TRUE(module);
  EXPECT_FALSE(module->is_page);
  EXPECT_EQ(module->content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(module->bytes, "console.log(\"fixture module\");\n");

  EXPECT_EQ(serve_embedded("/assets/big.wasm")->content_type, "application/wasm");
  // The build's records under dot folders are left out of the table.
  for (const char* missing : {"/assets/none.js", "/../index.html", "index.html", "/ASSETS/a.js", "/.vite/manifest.json"}) {
    EXPECT_FALSE(serve_embedded(missing)) << missing;
  }
}

TEST(EmbeddedFiles, ContentTypesAndPolicyDirectivesInOrder) {
  EXPECT_EQ(content_type_for("/pdfjs/pdf.worker.mjs"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/logo.png"), "image/png");
  const std::string& csp = content_security_policy();
  std::size_t last = 0;
  // Every directive must appear, each found at or after the one before it.
  for (const char* directive : {"default-src 'self'", "connect-src 'self' ipc:", "https: wss:",
                                "script-src 'self' 'wasm-unsafe-eval'", "style-src 'self' 'unsafe-inline'",
                                "img-src 'self' data: blob:", "font-src 'self'", "object-src 'none'",
                                "frame-src 'self' blob:"}) {
    const auto at = csp.find(directive);
    ASSERT_NE(at, std::string::npos) << directive;
    EXPECT_GE(at, last) << directive;
    last = at;
  }
}

TEST(StartupReport, ReadsTheStartTimeAfterTheCommandName) {
  struct Case {
    const char* stat;
    std::optional<unsigned long long> ticks;
  };
  // Fields 3 to 21 are placeholders; field 22 is the start time.
  const std::string middle = "S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 ";
  const std::string ok_stat = "4242 (corvane) " + middle + "987654 20 21 22\n";
  // The command name holds spaces and parentheses, so only the last ')' marks where field 3
  // starts. Field 22 here is 123.
  const std::string spaced = "4242 (a) (b) c) " + middle + "123 20 21\n";
  // Field 22 is the last one, ended by the newline rather than a space.
  const std::string last_field = "4242 (x) " + middle + "55\n";
  // Runs out of fields before 22.
  const std::string short_stat = "4242 (x) S 1 2 3";
  const std::string bad_number = "4242 (x) " + middle + "12ab 20";
  const Case cases[] = {
      {ok_stat.c_str(), 987654ull}, {spaced.c_str(), 123ull}, {last_field.c_str(), 55ull},
      {short_stat.c_str(), std::nullopt}, {bad_number.c_str(), std::nullopt}, {"no name here", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(start_ticks_of_stat(c.stat), c.ticks) << c.stat;

  // This process started before now, and not days ago.
  const auto since = milliseconds_since_process_start();
  ASSERT_TRUE(since);
  EXPECT_GE(*since, 0.0);
  // 86,400,000 ms is one day.
  EXPECT_LT(*since, 86'400'000.0);
}

TEST(StartupReport, LineNamesTheScreenSafely) {
  EXPECT_EQ(first_frame_line("signin", 123456789, 412.25), "first-frame screen=signin monotonic_ns=123456789 since_start_ms=412.2\n");
  EXPECT_EQ(first_frame_line("first_start", 5, std::nullopt), "first-frame screen=first_start monotonic_ns=5\n");
  // A space, a newline and '=' are all flattened to '_', so the name cannot start a second report
  // line.
  EXPECT_EQ(first_frame_line("a b\nfirst-frame screen=x", 1, std::nullopt),
            "first-frame screen=a_b_first-frame_screen_x monotonic_ns=1\n");
  EXPECT_EQ(first_frame_line("", 1, std::nullopt), "first-frame screen=unknown monotonic_ns=1\n");
  // A 100-character name is cut to its first 64.
  EXPECT_EQ(first_frame_line(std::string(100, 'z'), 1, std::nullopt),
            "first-frame screen=" + std::string(64, 'z') + " monotonic_ns=1\n");
}

TEST(SetUpStep, ClearsOnlyLeftOverPreviewFiles) {
  TempDir dir;
  const fs::path cache = dir.path / "cache";
  // These entries must all be kept: a folder named like a preview, a wrong suffix, a wrong prefix,
  // a file outside cache, and a symlink named like a preview. Only preview-0123.bin is removed.
  fs::create_directories(cache / "preview-folder.bin");
  touch(cache / "preview-0123.bin");
  touch(cache / "preview-0123.tmp");
  touch(cache / "other-0123.bin");
  touch(dir.path / "preview-outside.bin");
  fs::create_symlink(dir.path / "preview-outside.bin", cache / "preview-link.bin");

  EXPECT_EQ(clear_left_over_previews(dir.path), 1);
  EXPECT_FALSE(fs::exists(cache / "preview-0123.bin"));
  EXPECT_TRUE(fs::exists(cache / "preview-0123.tmp"));
  EXPECT_TRUE(fs::exists(cache / "other-0123.bin"));
  EXPECT_TRUE(fs::is_directory(cache / "preview-folder.bin"));
  EXPECT_TRUE(fs::exists(dir.path / "preview-outside.bin"));
  // The link itself stays, and its target outside the cache is untouched.
  EXPECT_TRUE(fs::is_symlink(cache / "preview-link.bin"));
}

TEST(SetUpStep, MissingCacheFolderAndColours) {
  TempDir dir;
  EXPECT_EQ(clear_left_over_previews(dir.path / "nothing-here"), 0);
  EXPECT_EQ(base_colour_for(platform::Appearance::Dark), (Rgb{32, 32, 36}));
  EXPECT_EQ(base_colour_for(platform::Appearance::Light), (Rgb{243, 244, 248}));
  // An unknown appearance falls back to the light colour.
  EXPECT_EQ(base_colour_for(platform::Appearance::Unknown), (Rgb{243, 244, 248}));
}

}  // namespace
}  // namespace corvane::app
