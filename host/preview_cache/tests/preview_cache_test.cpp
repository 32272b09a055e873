/*
 * Exercises PreviewCacheState both directly and through the bridge dispatcher: checks on begin,
 * strictly sequential appends, verification at finish, reads bounded by the verified size,
 * eviction beyond two entries, removal of a killed run's files, release, clear and saving through
 * the files module. The fixture builds a Storage over a temporary home with fake platform
 * facilities and registers the cache and files commands into one registry. JSON commands go out
 * with an empty header list. Appends carry raw bytes as the body, with the handle and offset as
 * headers. `cached()` runs begin, every append and finish in the order the state demands.
 */
#include "preview_cache/preview_cache_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "bridge/dispatcher.h"
#include "platform/test/fake_platform.h"
#include "storage/tests/test_support.h"

namespace corvane::preview_cache {
namespace {

namespace fs = std::filesystem;
using bridge::Answer;
using bridge::ErrorCode;
using bridge::Json;
using storage::test::read_bytes;
using storage::test::TempDir;
using storage::test::write_bytes;

// True only for a failed result whose error has exactly this code; a successful result gives
// false.
template <typename T>
bool failed_with(const Result<T>& r, ErrorCode code) {
  return !r && r.error().is(code);
}

// Deterministic, non-constant bytes that depend on the seed, so two copies made with different
// seeds differ. For example, byte 0 is 17 >> 2 = 4 for seed 1 and 34 >> 2 = 8 for seed 2.
std::string pattern(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  // The cast keeps the low 8 bits, so the sequence wraps instead of overflowing a char.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 17) >> 2);
  return bytes;
}

// Members initialise in declaration order, so `storage` must stay above `state`, which is built
// from it.
struct CacheTest : ::testing::Test {
  TempDir home;
  platform::test::FakeFacilities fakes;
  std::shared_ptr<storage::Storage> storage =
      std::make_shared<storage::Storage>(fakes.key_store, storage::Environment{home.path().string(), std::nullopt});
  PreviewCacheState state{storage};
  files::FilesState files{fakes.panels, fakes.opener, nullptr, home.path()};
  bridge::Registry registry;

  // Both command sets share one registry, so a single dispatcher reaches the cache commands and
  // also `show_in_folder`, which the save test calls.
  void SetUp() override {
    register_preview_cache_commands(registry, state, files);
    files::register_files_commands(registry, files);
  }

  // Dereferences the data directory without a check, so it assumes the fixture's storage has one.
  fs::path cache_folder() const { return *storage->data_directory() / "cache"; }
  // The error_code overload yields an empty list when the folder does not exist, instead of
  // throwing. The names are sorted so they compare equal to sorted expectations.
  std::vector<std::string> cache_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cache_folder(), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The arguments are serialised as the body and no headers are sent.
  Answer call(const std::string& name, const Json& args) {
    return bridge::Dispatcher(registry).dispatch(bridge::Call{name, args.dump(), {}}, nullptr);
  }
  // The bytes go out as the body and the handle and offset as headers, which is how the append
  // command reads its inputs.
  Answer append(const std::string& handle, const std::string& offset, const std::string& bytes) {
    return bridge::Dispatcher(registry).dispatch(
        bridge::Call{"preview_cache_append", bytes, {{"x-handle", handle}, {"x-offset", offset}}}, nullptr);
  }
  // A verified copy of `bytes`, appended in pieces of `piece` bytes.
  std::string cached(const std::string& bytes, std::size_t piece = 4096) {
    auto handle = state.begin(bytes.size(), sha256_hex(as_bytes(bytes)));
    EXPECT_TRUE(handle);
    if (!handle) return "";
    // For 10000 bytes in 4096-byte pieces this appends at offsets 0, 4096 and 8192. `substr`
    // clamps the last piece to 1808 bytes.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      // A body of "null" is the dispatcher's answer for a successful void command.
      EXPECT_EQ(append(*handle, std::to_string(at), bytes.substr(at, piece)).body, "null");
    }
    // Finish is what marks the copy verified; reads and saves depend on it.
    EXPECT_TRUE(state.finish(*handle));
    return *handle;
  }
};

TEST_F(CacheTest, BeginChecksSizeAndFingerprintBeforeCreatingAnything) {
  const std::string sha(64, 'a');
  struct Case {
    Json args;
    std::string answer;
  };
  // Refused in turn: a zero size, one byte over `kMaxCopyBytes`, uppercase hex, 63 characters, and
  // a non-hex character.
  const std::vector<Case> refused = {
      {{{"sizeBytes", 0}, {"sha256", sha}}, "\"NOT_ALLOWED\""},
      {{{"sizeBytes", kMaxCopyBytes + 1}, {"sha256", sha}}, "\"NOT_ALLOWED\""},
      {{{"sizeBytes", 10}, {"sha256", std::string(64, 'A')}}, "\"NOT_ALLOWED\""},
      {{{"sizeBytes", 10}, {"sha256", std::string(63, 'a')}}, "\"NOT_ALLOWED\""},
      {{{"sizeBytes", 10}, {"sha256", std::string(63, 'a') + "g"}}, "\"NOT_ALLOWED\""},
  };
  for (const auto& c : refused) EXPECT_EQ(call("preview_cache_begin", c.args).body, c.answer) << c.args;
  // No cache folder exists afterwards, so every check runs before anything touches the disk.
  EXPECT_FALSE(fs::exists(cache_folder()));

  // Exactly `kMaxCopyBytes` is still accepted.
  const Answer a = call("preview_cache_begin", {{"sizeBytes", kMaxCopyBytes}, {"sha256", sha}});
  ASSERT_EQ(a.kind, Answer::Kind::Json);
  const std::string handle = Json::parse(a.body);
  EXPECT_TRUE(is_handle(handle));
  EXPECT_EQ(cache_files(), std::vector<std::string>{cache_file_name(handle)});

  // Without a data directory there is nowhere to keep copies.
  PreviewCacheState homeless(std::make_shared<storage::Storage>(fakes.key_store, storage::Environment{}));
  // An Environment with no home leaves the storage without a data directory, so begin fails with
  // IO rather than NOT_ALLOWED.
  EXPECT_TRUE(failed_with(homeless.begin(10, sha), ErrorCode::Io));
}

TEST_F(CacheTest, RefusedAppendsLeaveTheCopyUnchanged) {
  const std::string bytes = pattern(3000);
  const std::string handle = *state.begin(bytes.size(), sha256_hex(as_bytes(bytes)));
  // After this piece, the only offset the copy accepts is 1000.
  EXPECT_EQ(append(handle, "0", bytes.substr(0, 1000)).body, "null");

  struct Case {
    std::string why;
    bridge::Call call;
  };
  const auto piece = [&](std::string offset, std::string body) {
    return bridge::Call{"preview_cache_append", std::move(body), {{"x-handle", handle}, {"x-offset", std::move(offset)}}};
  };
  // The cases cover wrong offsets (0, 2000, 999) and malformed offset text: a sign, 17 digits (one
  // over `kMaxOffsetDigits`), a leading space, or empty. They also cover an empty body, a body
  // ending at 1000 + 2001 = 3001 past the 3000 announced, one byte over `kMaxPieceBytes`, missing
  // headers, bad or unknown handles, a control character in a header, and a JSON content type.
  const std::vector<Case> refused = {
      {"first piece twice", piece("0", bytes.substr(0, 1000))},
      {"out of order", piece("2000", bytes.substr(2000))},
      {"overlapping", piece("999", bytes.substr(999, 1000))},
      {"plus sign", piece("+1000", bytes.substr(1000, 1000))},
      {"17 digits", piece("00000000000001000", bytes.substr(1000, 1000))},
      {"space", piece(" 1000", bytes.substr(1000, 1000))},
      {"empty offset", piece("", bytes.substr(1000, 1000))},
      {"empty body", piece("1000", "")},
      {"beyond the size", piece("1000", pattern(2001))},
      {"over 8 MiB", piece("1000", std::string(kMaxPieceBytes + 1, 'x'))},
      {"no offset", {"preview_cache_append", bytes.substr(1000, 1000), {{"x-handle", handle}}}},
      {"no handle", {"preview_cache_append", bytes.substr(1000, 1000), {{"x-offset", "1000"}}}},
      {"bad handle", {"preview_cache_append", bytes.substr(1000, 1000), {{"x-handle", "ABC"}, {"x-offset", "1000"}}}},
      {"unknown handle",
       {"preview_cache_append", bytes.substr(1000, 1000), {{"x-handle", std::string(32, 'b')}, {"x-offset", "1000"}}}},
      {"control in header",
       {"preview_cache_append", bytes.substr(1000, 1000), {{"x-handle", handle + "\n"}, {"x-offset", "1000"}}}},
      {"JSON body",
       {"preview_cache_append",
        bytes.substr(1000, 1000),
        {{"x-handle", handle}, {"x-offset", "1000"}, {"content-type", "application/json"}}}},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(bridge::Dispatcher(registry).dispatch(c.call, nullptr).body, "\"NOT_ALLOWED\"") << c.why;
  }
  // The file is still 1000 bytes long, so none of the refused appends wrote anything.
  EXPECT_EQ(fs::file_size(cache_folder() / cache_file_name(handle)), 1000u);

  // The copy carries on where it was and verifies.
  EXPECT_EQ(append(handle, "0000000000001000", bytes.substr(1000, 1000)).body, "null");
  // These 1000 bytes complete the 3000 announced at begin.
  EXPECT_EQ(append(handle, "2000", bytes.substr(2000)).body, "null");
  EXPECT_EQ(call("preview_cache_finish", {{"handle", handle}}).body, "null");
  // After finish, appends are refused even at the next offset.
  EXPECT_EQ(append(handle, "3000", "x").body, "\"NOT_ALLOWED\"");
  // A successful read answers with the raw bytes as its body.
  const Answer all = call("preview_cache_read", {{"handle", handle}, {"offset", 0}, {"length", 3000}});
  EXPECT_EQ(all.body, bytes);
}

TEST_F(CacheTest, ReadsOnlyFromAVerifiedCopyWithinItsRange) {
  const std::string bytes = pattern(5000);
  const std::string handle = *state.begin(bytes.size(), sha256_hex(as_bytes(bytes)));
  ASSERT_EQ(append(handle, "0", bytes).body, "null");
  // All 5000 bytes are present, but the read is still refused because finish has not verified
  // them.
  EXPECT_TRUE(failed_with(state.read(handle, 0, 1), ErrorCode::NotAllowed));
  ASSERT_TRUE(state.finish(handle));

  const Answer last = call("preview_cache_read", {{"handle", handle}, {"offset", 4999}, {"length", 1}});
  ASSERT_EQ(last.kind, Answer::Kind::Bytes);
  EXPECT_EQ(last.body, bytes.substr(4999));
  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
  };
  // Refused cases: an offset at the size, a range ending one byte past it, a zero length, a length
  // above `kMaxPieceBytes`, and an offset of 2^64 - 1. In the last case a 64-bit offset + length
  // wraps to 1, so the range must be checked without that sum.
  for (const auto& c : std::vector<Case>{{5000, 1}, {4999, 2}, {0, 0}, {0, kMaxPieceBytes + 1ull}, {~0ull, 2}}) {
    EXPECT_TRUE(failed_with(state.read(handle, c.offset, static_cast<std::uint32_t>(c.length)), ErrorCode::NotAllowed))
        << c.offset << "+" << c.length;
  }

  // The file changed behind the host's back: no bytes from it.
  const fs::path file = cache_folder() / cache_file_name(handle);
  // A file shortened after verification makes reads fail with IO rather than NOT_ALLOWED.
  fs::resize_file(file, 4000);
  EXPECT_TRUE(failed_with(state.read(handle, 0, 1), ErrorCode::Io));
  // Another file of the same size put in its place.
  write_bytes(home.path() / "other.bin", std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  fs::rename(home.path() / "other.bin", file);
  // The replacement has the right size, so a size check alone would pass; the state must notice
  // that the file itself changed.
  EXPECT_TRUE(failed_with(state.read(handle, 0, 1), ErrorCode::Io));
}

TEST_F(CacheTest, AFailedFinishRemovesTheEntryAndItsFile) {
  const std::string bytes = pattern(2000);
  const std::string right = sha256_hex(as_bytes(bytes));
  std::string wrong = right;
  // Changes the first hex digit while keeping it lowercase hex, so begin accepts it and only
  // finish can catch the mismatch.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  struct Case {
    std::string why;
    std::string sha;
    std::size_t appended;
  };
  const std::vector<Case> cases = {
      {"wrong fingerprint", wrong, bytes.size()},
      {"fewer bytes than announced", right, 1500},
      {"nothing appended", right, 0},
  };
  // Each case starts a fresh entry. A refused finish must leave no file, no entry and no readable
  // handle.
  for (const auto& c : cases) {
    const std::string handle = *state.begin(bytes.size(), c.sha);
    if (c.appended > 0) {
      ASSERT_EQ(append(handle, "0", bytes.substr(0, c.appended)).body, "null");
    }
    EXPECT_EQ(call("preview_cache_finish", {{"handle", handle}}).body, "\"NOT_ALLOWED\"") << c.why;
    EXPECT_TRUE(cache_files().empty()) << c.why;
    EXPECT_EQ(state.size(), 0u);
    EXPECT_TRUE(failed_with(state.read(handle, 0, 1), ErrorCode::NotAllowed));
  }

  // A second finish: the first verified, the second removes the entry.
  const std::string handle = cached(bytes);
  // The handle was already finished inside `cached`. A second finish is refused and also removes
  // the entry and its file.
  EXPECT_TRUE(failed_with(state.finish(handle), ErrorCode::NotAllowed));
  EXPECT_TRUE(cache_files().empty());

  // The file vanished before finish.
  const std::string gone = *state.begin(bytes.size(), right);
  ASSERT_EQ(append(gone, "0", bytes).body, "null");
  // Removing the file before finish makes verification fail with IO, and the entry is dropped as
  // well.
  fs::remove(cache_folder() / cache_file_name(gone));
  EXPECT_TRUE(failed_with(state.finish(gone), ErrorCode::Io));
  EXPECT_EQ(state.size(), 0u);
}

TEST_F(CacheTest, AThirdBeginDeletesTheOldestCopy) {
  const std::string first = cached(pattern(100, 1));
  const std::string second = cached(pattern(100, 2));
  // The third copy needs no appends: begin alone evicts the oldest to keep `kMaxEntries`.
  const std::string third = *state.begin(10, std::string(64, 'c'));
  EXPECT_EQ(state.size(), 2u);
  std::vector<std::string> expected = {cache_file_name(second), cache_file_name(third)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(cache_files(), expected);
  // The evicted copy's handle is now unknown, while the second copy is still readable.
  EXPECT_TRUE(failed_with(state.read(first, 0, 1), ErrorCode::NotAllowed));
  EXPECT_TRUE(state.read(second, 0, 1));
}

// Cache files of a run that was killed are removed by the first copy of the
// next run; files another live process still keeps (it holds their lock) and
// files of other names stay.
TEST_F(CacheTest, TheFirstCopyOfARunRemovesCacheFilesOfAKilledRun) {
  const std::string orphan = cache_file_name(std::string(32, 'a'));
  const std::string kept_by_another_process = cache_file_name(std::string(32, 'b'));
  // Names that do not fit the cache pattern, an uppercase handle and a 31-character handle: the
  // sweep must leave all of them alone.
  const std::vector<std::string> other_names = {"notes.txt", "preview-ABC.bin", cache_file_name(std::string(31, 'c'))};
  for (const auto& name : other_names) write_bytes(cache_folder() / name, std::vector<std::uint8_t>{'x'});
  write_bytes(cache_folder() / orphan, std::vector<std::uint8_t>{'x'});
  write_bytes(cache_folder() / kept_by_another_process, std::vector<std::uint8_t>{'x'});
  // flock locks belong to the open file description, so this descriptor's shared lock counts as
  // another owner even within the same process.
  const int lock = ::open((cache_folder() / kept_by_another_process).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_SH), 0);

  // Another state over the same folder (another process) keeps its copy too.
  PreviewCacheState other{storage};
  // This state's begin runs the sweep first, removing the orphan but not the locked file.
  const auto others = other.begin(10, std::string(64, 'c'));
  ASSERT_TRUE(others);
  PreviewCacheState next_run{storage};
  // A second state over the same folder also sweeps, and it must spare the file the first state
  // keeps.
  const auto mine = next_run.begin(10, std::string(64, 'c'));
  ASSERT_TRUE(mine);

  // Every file survives except the orphan.
  std::vector<std::string> expected = other_names;
  expected.push_back(kept_by_another_process);
  expected.push_back(cache_file_name(*others));
  expected.push_back(cache_file_name(*mine));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(cache_files(), expected);
  ::close(lock);
}

TEST_F(CacheTest, ReleaseAndClearDeleteTheFiles) {
  const std::string a = cached(pattern(100, 1));
  // Releasing a well-formed but unknown handle succeeds, while a malformed one is refused.
  EXPECT_EQ(call("preview_cache_release", {{"handle", std::string(32, 'f')}}).body, "null");
  EXPECT_EQ(call("preview_cache_release", {{"handle", "ABC"}}).body, "\"NOT_ALLOWED\"");
  EXPECT_EQ(call("preview_cache_release", {{"handle", a}}).body, "null");
  EXPECT_TRUE(cache_files().empty());
  EXPECT_TRUE(failed_with(state.read(a, 0, 1), ErrorCode::NotAllowed));

  const std::string b = cached(pattern(100, 2));
  // An entry still being written counts too; clear must remove it along with the verified one.
  const std::string writing = *state.begin(10, std::string(64, 'c'));
  EXPECT_EQ(cache_files().size(), 2u);
  EXPECT_TRUE(state.clear());
  EXPECT_TRUE(cache_files().empty());
  EXPECT_EQ(state.size(), 0u);
  // Once clear has run, the unfinished copy takes no more appends.
  EXPECT_EQ(append(writing, "0", "x").body, "\"NOT_ALLOWED\"");
  EXPECT_TRUE(failed_with(state.read(b, 0, 1), ErrorCode::NotAllowed));
}

TEST_F(CacheTest, SaveCopiesTheVerifiedFileWhereTheUserChooses) {
  const std::string bytes = pattern(300'000);
  // 300000 bytes are appended in three pieces of 100000.
  const std::string handle = cached(bytes, 100'000);
  const fs::path target = home.path() / "out" / "scan";
  // The fake panel answers with a path that has no extension.
  fakes.panels->answer_save(target.string());
  const Json args = {{"handle", handle}, {"defaultName", "scan.pdf"}, {"filterName", "PDF"}, {"extensions", {"pdf"}}};
  const Answer saved = call("preview_cache_save", args);
  ASSERT_EQ(saved.kind, Answer::Kind::Json) << saved.body;
  const std::string path = Json::parse(saved.body);
  // The saved path gains ".pdf" from the requested extensions.
  EXPECT_EQ(path, target.string() + ".pdf");
  const auto copy = read_bytes(path);
  EXPECT_EQ(std::string(copy.begin(), copy.end()), bytes);
  EXPECT_EQ(fakes.panels->save_requests().back().default_name, "scan.pdf");
  // The path returned by save is accepted by the files module's `show_in_folder`.
  EXPECT_EQ(call("show_in_folder", {{"path", path}}).body, "null");

  // Cancelled: null, nothing recorded.
  EXPECT_EQ(call("preview_cache_save", args).body, "null");

  // Not verified, unknown, or a bad request: refused before any panel.
  const std::size_t panels_before = fakes.panels->save_requests().size();
  // A begun but unfinished copy cannot be saved.
  const std::string unverified = *state.begin(10, std::string(64, 'c'));
  // Refused in turn: an unverified handle, an unknown handle, an "exe" extension, and an empty
  // filter name.
  for (const Json& bad : {Json{{"handle", unverified}, {"defaultName", "a"}, {"filterName", "PDF"}, {"extensions", {"pdf"}}},
                          Json{{"handle", std::string(32, 'e')}, {"defaultName", "a"}, {"filterName", "PDF"}, {"extensions", {"pdf"}}},
                          Json{{"handle", handle}, {"defaultName", "a"}, {"filterName", "PDF"}, {"extensions", {"exe"}}},
                          Json{{"handle", handle}, {"defaultName", "a"}, {"filterName", ""}, {"extensions", {"pdf"}}}}) {
    EXPECT_EQ(call("preview_cache_save", bad).body, "\"NOT_ALLOWED\"") << bad;
  }
  // No save panel was opened for any refused request.
  EXPECT_EQ(fakes.panels->save_requests().size(), panels_before);
}

}  // namespace
}  // namespace corvane::preview_cache
