/*
 * Drives the files commands end to end through a dispatcher registered on a FilesState that has
 * fake panels and a fake opener, a display-name callback and a temporary home. The tests cover the
 * proposed name and starting folder, refusal before any panel opens, the base64url size rules,
 * replacing a file in place, what a failed write leaves behind, revealing only paths saved by the
 * same state, and copy_atomically.
 */
#include "files/files_state.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "bridge/dispatcher.h"
#include "common/encoding.h"
#include "platform/test/fake_platform.h"
#include "storage/tests/test_support.h"

namespace corvane::files {
namespace {

namespace fs = std::filesystem;
using bridge::Answer;
using bridge::Json;
using storage::test::read_bytes;
using storage::test::TempDir;
using storage::test::write_bytes;

// Sorted so that comparisons do not depend on directory iteration order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Member order matters: `state` is built from `fakes`, `display_name` and `home`, which are
// declared before it, and SetUp registers the commands against it.
struct FilesTest : ::testing::Test {
  TempDir home;
  platform::test::FakeFacilities fakes;
  std::string display_name = "Acme: Pharma";
  std::unique_ptr<FilesState> state = new_state();
  bridge::Registry registry;

  void SetUp() override { register_files_commands(registry, *state); }

  // The callback reads `display_name` through `this`, so a test can change it before a save and
  // the next save sees the new value.
  std::unique_ptr<FilesState> new_state() {
    return std::make_unique<FilesState>(
        fakes.panels, fakes.opener, [this]() -> Result<std::string> { return display_name; }, home.path());
  }
  Answer call(const std::string& name, const Json& args) {
    // A fresh dispatcher over the current registry on each call, so replacing `registry` and
    // `state` mid-test takes effect.
    return bridge::Dispatcher(registry).dispatch(bridge::Call{name, args.dump(), {}}, nullptr);
  }
  Answer save(const std::string& bytes, const std::string& default_name = "minutes",
              std::vector<std::string> extensions = {"docx"}) {
    return call("save_file", Json{{"defaultName", default_name},
                                  {"bytesB64", base64url_encode(as_bytes(bytes))},
                                  {"filterName", "Word document"},
                                  {"extensions", extensions}});
  }
};

TEST_F(FilesTest, SaveProposesTheSafeNameInTheBrandedDocumentsFolder) {
  const fs::path chosen = home.path() / "out" / "minutes";
  fakes.panels->answer_save(chosen.string());
  // "CON.docx" is a device name and falls back; ".DOCX" and "docx" reduce to the one filter
  // extension "docx".
  const Answer a = save("hello", "CON.docx", {".DOCX", "docx"});
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.body;
  // The typed name gets the extension; the path answered is the one written.
  const std::string saved = (home.path() / "out" / "minutes.docx").string();
  EXPECT_EQ(Json::parse(a.body), saved);
  EXPECT_EQ(read_bytes(saved), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));

  const auto requests = fakes.panels->save_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].default_name, "Corvane export.docx");
  // ':' in "Acme: Pharma" is replaced, giving "Acme_ Pharma" under Documents, and the folder
  // exists by the time the panel is asked.
  EXPECT_EQ(requests[0].default_folder, (home.path() / "Documents" / "Acme_ Pharma").string());
  EXPECT_TRUE(fs::is_directory(requests[0].default_folder));
  ASSERT_EQ(requests[0].filters.size(), 1u);
  EXPECT_EQ(requests[0].filters[0].name, "Word document");
  EXPECT_EQ(requests[0].filters[0].extensions, std::vector<std::string>{"docx"});
  // Only the final file is in the folder, so nothing temporary is left after a successful save.
  EXPECT_EQ(names_in(home.path() / "out"), std::vector<std::string>{"minutes.docx"});
}

TEST_F(FilesTest, StartingFolderFallsBackOrIsLeftOut) {
  // "..." has nothing usable after trimming trailing dots, so the folder name falls back to
  // "Corvane"; the cancelled panel answers "null".
  display_name = "...";
  fakes.panels->answer_save(std::nullopt);
  EXPECT_EQ(save("x").body, "null");
  EXPECT_EQ(fakes.panels->save_requests().back().default_folder, (home.path() / "Documents" / "Corvane").string());

  // Documents is a file: no starting folder, the panel still opens.
  fs::remove_all(home.path() / "Documents");
  // With Documents a plain file, no starting folder is offered, yet the panel is still asked.
  write_bytes(home.path() / "Documents", {'x'});
  EXPECT_EQ(save("x").body, "null");
  EXPECT_EQ(fakes.panels->save_requests().back().default_folder, "");

  // No display-name callback and no home: the save still runs, gives no path, and offers no
  // starting folder.
  FilesState homeless(fakes.panels, fakes.opener, nullptr, std::nullopt);
  auto options = check_save_options("a", "Text", {"txt"});
  ASSERT_TRUE(options);
  auto r = homeless.save_bytes(*options, {});
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(fakes.panels->save_requests().back().default_folder, "");
}

TEST_F(FilesTest, RefusedRequestsOpenNoPanel) {
  const std::string ok_b64 = base64url_encode(as_bytes("hello"));
  struct Case {
    std::string why;
    Json args;
  };
  // Each case breaks one rule: an extension outside the allow-list, no extensions, an empty or
  // control-bearing filter name, or '=' padding, '+' or '/', none of which base64url without
  // padding accepts.
  const std::vector<Case> cases = {
      {"executable extension", {{"defaultName", "a"}, {"bytesB64", ok_b64}, {"filterName", "F"}, {"extensions", {"exe"}}}},
      {"no extension", {{"defaultName", "a"}, {"bytesB64", ok_b64}, {"filterName", "F"}, {"extensions", Json::array()}}},
      {"empty filter", {{"defaultName", "a"}, {"bytesB64", ok_b64}, {"filterName", ""}, {"extensions", {"txt"}}}},
      {"control in filter", {{"defaultName", "a"}, {"bytesB64", ok_b64}, {"filterName", "a\nb"}, {"extensions", {"txt"}}}},
      {"padding", {{"defaultName", "a"}, {"bytesB64", "aGVsbG8="}, {"filterName", "F"}, {"extensions", {"txt"}}}},
      {"plus sign", {{"defaultName", "a"}, {"bytesB64", "a+Vs"}, {"filterName", "F"}, {"extensions", {"txt"}}}},
      {"slash", {{"defaultName", "a"}, {"bytesB64", "a/Vs"}, {"filterName", "F"}, {"extensions", {"txt"}}}},
  };
  for (const auto& c : cases) {
    const Answer a = call("save_file", c.args);
    EXPECT_EQ(a.kind, Answer::Kind::CommandFailed) << c.why;
    EXPECT_EQ(a.body, "\"NOT_ALLOWED\"") << c.why;
  }
  EXPECT_TRUE(fakes.panels->save_requests().empty());
  // Documents was never created, so the checks come before the starting folder is made.
  EXPECT_FALSE(fs::exists(home.path() / "Documents"));
}

TEST_F(FilesTest, DecodedSizeIsLimited) {
  EXPECT_TRUE(decode_save_bytes(""));
  EXPECT_FALSE(decode_save_bytes(std::string(kMaxSaveBytesB64Chars + 1, 'A')));
  // 139 810 135 characters: within the text limit, but they spell 100 MiB
  // and one byte.
  auto r = decode_save_bytes(std::string(kMaxSaveBytesB64Chars - 1, 'A'));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(bridge::ErrorCode::NotAllowed));
  // Whole bytes are size * 3 / 4 with integer division: 2, 3, 4, 6 and 7 characters give 1, 2, 3,
  // 4 and 5 bytes. Five characters leave one spare character that spells no whole byte, so it is
  // refused.
  for (const std::string text : {"AA", "AAA", "AAAA", "AAAAAA", "AAAAAAA"}) {
    auto small = decode_save_bytes(text);
    ASSERT_TRUE(small) << text;
    EXPECT_EQ(small->size(), text.size() * 3 / 4) << text;
  }
  EXPECT_FALSE(decode_save_bytes("AAAAA"));
}

TEST_F(FilesTest, SavingOverAFileReplacesIt) {
  const fs::path target = home.path() / "minutes.docx";
  write_bytes(target, std::vector<std::uint8_t>(100, 'o'));
  fakes.panels->answer_save(target.string());
  ASSERT_EQ(save("new").kind, Answer::Kind::Json);
  // The target is replaced in place, and the listing below shows no temporary file beside it.
  EXPECT_EQ(read_bytes(target), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(names_in(home.path()), (std::vector<std::string>{"Documents", "minutes.docx"}));
}

TEST_F(FilesTest, FailedWritesLeaveTheOldFileAndNoTemporaryFile) {
  const fs::path folder = home.path() / "out";
  const fs::path target = folder / "minutes.docx";
  write_bytes(target, {'o', 'l', 'd'});

  // The write of the temporary file fails part-way (file size limit).
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 1000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  fakes.panels->answer_save(target.string());
  const Answer too_big = save(std::string(5000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_EQ(too_big.body, "\"IO\"");
  EXPECT_EQ(read_bytes(target), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"minutes.docx"});

  // The rename fails: the target is a folder that is not empty.
  fs::create_directories(folder / "taken.docx" / "inside");
  fakes.panels->answer_save((folder / "taken.docx").string());
  EXPECT_EQ(save("new").body, "\"IO\"");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"minutes.docx", "taken.docx"}));

  // A path without a parent folder.
  fakes.panels->answer_save("minutes");
  EXPECT_EQ(save("new").body, "\"IO\"");

  // Nothing failed was recorded.
  for (const auto& path : {target, folder / "taken.docx"}) {
    EXPECT_EQ(call("show_in_folder", Json{{"path", path.string()}}).body, "\"NOT_ALLOWED\"");
  }
}

TEST_F(FilesTest, OnlyPathsSavedInThisRunAreRevealed) {
  // The path holds "a/..", and the opener is given the resolved path without it.
  const fs::path target = home.path() / "a" / ".." / "minutes.docx";
  fakes.panels->answer_save(target.string());
  ASSERT_EQ(save("x").kind, Answer::Kind::Json);

  const Answer shown = call("show_in_folder", Json{{"path", target.string()}});
  EXPECT_EQ(shown.body, "null");
  EXPECT_EQ(fakes.opener->revealed(), std::vector<std::string>{(home.path() / "minutes.docx").string()});

  // Matching is on the path string as saved, so even the resolved form of the saved file is
  // refused.
  for (const std::string& other : {std::string(""), std::string("/etc/passwd"), (home.path() / "minutes.docx").string()}) {
    EXPECT_EQ(call("show_in_folder", Json{{"path", other}}).body, "\"NOT_ALLOWED\"") << other;
  }

  // The file manager refuses: INTERNAL.
  fakes.opener->set_succeed(false);
  EXPECT_EQ(call("show_in_folder", Json{{"path", target.string()}}).body, "\"INTERNAL\"");
  fakes.opener->set_succeed(true);

  // The file is gone: it can no longer be resolved.
  fs::remove(home.path() / "minutes.docx");
  // The saved path is still known, but resolving it fails once the file is gone, answering IO
  // rather than NOT_ALLOWED.
  EXPECT_EQ(call("show_in_folder", Json{{"path", target.string()}}).body, "\"IO\"");

  // A new run of the application knows nothing of the earlier save.
  write_bytes(home.path() / "minutes.docx", {'x'});
  // The registry is rebuilt because the old registration refers to the replaced state.
  state = new_state();
  registry = bridge::Registry();
  register_files_commands(registry, *state);
  EXPECT_EQ(call("show_in_folder", Json{{"path", target.string()}}).body, "\"NOT_ALLOWED\"");
  // The opener was reached twice, by the first reveal and by the one made while it was set to
  // fail; the IO and NOT_ALLOWED answers never reached it.
  EXPECT_EQ(fakes.opener->revealed().size(), 2u);
}

TEST_F(FilesTest, CopyAtomicallyCopiesExactlyTheSourceBytes) {
  const fs::path source = home.path() / "source.bin";
  // 3 MiB and 17 bytes with a pattern of i * 31 + 7, so a short, repeated or misplaced chunk shows
  // up as a difference.
  std::vector<std::uint8_t> bytes(3 * 1024 * 1024 + 17);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  write_bytes(source, bytes);
  fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  const fs::path target = home.path() / "copy" / "copy.pdf";
  auto copied = copy_atomically(fd, bytes.size(), target);
  ASSERT_TRUE(copied);
  EXPECT_EQ(read_bytes(target), bytes);
  // The copy carries the source's permission bits, here owner read and write plus group read.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // The source no longer holds the size it was verified at: nothing is left.
  auto wrong = copy_atomically(fd, bytes.size() + 1, home.path() / "copy" / "other.pdf");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().is(bridge::ErrorCode::Io));
  EXPECT_EQ(names_in(home.path() / "copy"), std::vector<std::string>{"copy.pdf"});
  ::close(fd);
}

}  // namespace
}  // namespace corvane::files
