/*
 * Tests for upload handles, driving UploadFilesState both directly and through the registered
 * commands and a bridge dispatcher, while a fake panel supplies the path the open panel answers.
 * The fixture registers the commands in SetUp, and call dispatches a JSON call, optionally with a
 * channel factory that records every progress message. The tests cover how extensions are
 * normalised or refused, which picked files get a handle, where hash progress is reported,
 * eviction of the oldest handle, files changed after the pick, read range checks, and cancel,
 * release and clearing.
 */
#include "upload_files/upload_files_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <limits>

#include "bridge/dispatcher.h"
#include "common/encoding.h"
#include "platform/test/fake_platform.h"
#include "storage/tests/test_support.h"

namespace corvane::upload_files {
namespace {

namespace fs = std::filesystem;
using bridge::Answer;
using bridge::ErrorCode;
using bridge::Json;
using storage::test::TempDir;
using storage::test::write_bytes;

constexpr std::uint64_t MiB = 1024 * 1024;

// Every channel it opens appends to this one shared vector, whatever channel id is asked for;
// channels keep a raw pointer to the factory, so the factory must outlive them.
class RecordingChannels final : public bridge::ChannelFactory {
 public:
  struct Channel final : bridge::ProgressChannel {
    RecordingChannels* owner;
    void send(const Json& message) override { owner->messages.push_back(message); }
  };
  std::shared_ptr<bridge::ProgressChannel> open(std::uint64_t) override {
    auto channel = std::make_shared<Channel>();
    channel->owner = this;
    return channel;
  }
  std::vector<Json> messages;
};

// A file of `size` zero bytes that takes no disk space.
void make_sparse(const fs::path& path, std::uint64_t size) {
  std::ofstream(path).close();
  // Truncating the empty file up to `size` extends it without writing data; a failed ASSERT here
  // returns only from this helper.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // Deterministic bytes that are not constant, so a wrong offset or order changes the digest; for
  // example i = 1 gives 7919 >> 3 = 989, stored as 989 mod 256 = 221.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  return bytes;
}

template <typename T>
bool failed_with(const Result<T>& r, ErrorCode code) {
  // True only for a failed result whose error has the given code; a success never matches.
  return !r && r.error().is(code);
}

struct UploadTest : ::testing::Test {
  TempDir dir;
  platform::test::FakeFacilities fakes;
  // The state opens its panel through the fakes, so the fake decides what path each pick receives.
  UploadFilesState state{fakes.panels};
  bridge::Registry registry;

  void SetUp() override { register_upload_files_commands(registry, state); }

  Answer call(const std::string& name, const Json& args, bridge::ChannelFactory* channels = nullptr) {
    // A fresh dispatcher is built for every call over the same registry, and the arguments travel
    // as serialised JSON text.
    return bridge::Dispatcher(registry).dispatch(bridge::Call{name, args.dump(), {}}, channels);
  }
  // Picks `path` through the panel; the handle, or "" when none was given.
  std::string pick(const fs::path& path, std::vector<std::string> extensions = {"pdf", "txt"}) {
    fakes.panels->answer_open(path.string());
    auto picked = state.pick(extensions);
    // A failed pick, a closed panel and a file without a handle all collapse to "", which is why
    // callers assert that the result is not empty.
    if (!picked || !*picked || !(*picked)->handle) return "";
    return *(*picked)->handle;
  }
  fs::path file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    write_bytes(dir.path() / name, bytes);
    return dir.path() / name;
  }
};

TEST_F(UploadTest, ExtensionsAreNormalisedIntoOneFilterOrRefusedBeforeThePanel) {
  fakes.panels->answer_open(std::nullopt);
  // ".PDF" and "pdf" both normalise to pdf and "..Jpeg" to jpeg; the expected filter below shows
  // that duplicates are dropped and first-seen order is kept.
  const Answer a = call("upload_pick", Json{{"extensions", {".PDF", "pdf", "..Jpeg", "jpg"}}});
  EXPECT_EQ(a.body, "null");
  const auto requests = fakes.panels->open_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].title, "");
  ASSERT_EQ(requests[0].filters.size(), 1u);
  EXPECT_EQ(requests[0].filters[0].name, "Files you can upload");
  EXPECT_EQ(requests[0].filters[0].extensions, (std::vector<std::string>{"pdf", "jpeg", "jpg"}));

  // Refused lists: an empty list, an extension outside the allowed set, one bad entry among good
  // ones, empty text, text with a space, and ten entries, which is one above kMaxPickExtensions.
  const std::vector<Json> refused = {
      Json::array(), {"exe"}, {"pdf", "docm"}, {""}, {"p df"}, Json(std::vector<std::string>(10, "pdf")),
  };
  for (const Json& extensions : refused) {
    EXPECT_EQ(call("upload_pick", Json{{"extensions", extensions}}).body, "\"NOT_ALLOWED\"") << extensions;
  }
  // The panel was still opened only once, so every refused list failed before the panel was shown.
  EXPECT_EQ(fakes.panels->open_requests().size(), 1u);
  // Nine copies of pdf stay within the limit, because the count is checked before duplicates are
  // dropped.
  EXPECT_EQ(call("upload_pick", Json{{"extensions", std::vector<std::string>(9, "pdf")}}).body, "null");
}

TEST_F(UploadTest, UnusableFilesAreReportedWithoutAHandle) {
  // Sparse files reach the limit without using disk: exactly kMaxFileBytes gets a handle, and one
  // byte more does not.
  make_sparse(dir.path() / "exactly.pdf", kMaxFileBytes);
  make_sparse(dir.path() / "too-large.pdf", kMaxFileBytes + 1);
  fs::create_directories(dir.path() / "folder.pdf");
  file("empty.pdf", {});
  file("report.PDF", {'%'});
  file("notes", {'n'});
  // The only dot of ".pdf" is its first character, so the name has no extension and gets no
  // handle.
  file(".pdf", {'n'});
  file("sheet.docx", {'x'});
  // The pick uses stat, which follows the link, so link.pdf is judged as its regular one-byte
  // target and gets a handle under its own name.
  fs::create_symlink(dir.path() / "report.PDF", dir.path() / "link.pdf");

  struct Case {
    std::string name;
    bool handle;
    std::uint64_t size;
  };
  const std::vector<Case> cases = {
      {"exactly.pdf", true, kMaxFileBytes}, {"too-large.pdf", false, kMaxFileBytes + 1},
      {"empty.pdf", false, 0},             {"report.PDF", true, 1},
      {"notes", false, 1},                 {".pdf", false, 1},
      {"sheet.docx", false, 1},            {"link.pdf", true, 1},
  };
  std::size_t handles = 0;
  for (const auto& c : cases) {
    fakes.panels->answer_open((dir.path() / c.name).string());
    const Answer a = call("upload_pick", Json{{"extensions", {"pdf"}}});
    ASSERT_EQ(a.kind, Answer::Kind::Json) << c.name << a.body;
    const Json picked = Json::parse(a.body);
    EXPECT_EQ(picked["fileName"], c.name);
    EXPECT_EQ(picked["sizeBytes"], c.size) << c.name;
    EXPECT_EQ(picked["handle"].is_string(), c.handle) << c.name;
    if (c.handle) {
      EXPECT_TRUE(is_handle(picked["handle"].get<std::string>()));
    }
    handles += c.handle ? 1 : 0;
  }
  // Only the three usable files (exactly.pdf, report.PDF, link.pdf) are remembered, which stays
  // under kMaxHandles, so nothing is evicted.
  EXPECT_EQ(state.size(), handles);

  // A folder is reported with the size the file system gives it.
  fakes.panels->answer_open((dir.path() / "folder.pdf").string());
  const Json folder = Json::parse(call("upload_pick", Json{{"extensions", {"pdf"}}}).body);
  // A directory is not a regular file, so it has no handle; its size is not asserted because it
  // depends on the file system.
  EXPECT_TRUE(folder["handle"].is_null());
  EXPECT_EQ(folder["fileName"], "folder.pdf");
}

TEST_F(UploadTest, PanelAnswersThatAreNotUsableFilesFail) {
  // A relative path, a missing file, a path ending in a slash (so its file name is empty) and a
  // name that is not valid UTF-8 each fail with IO, and none of them leaves a record.
  for (const std::string& path : {std::string("relative.pdf"), (dir.path() / "missing.pdf").string(),
                                 dir.path().string() + "/", (dir.path() / "bad\xff.pdf").string()}) {
    fakes.panels->answer_open(path);
    EXPECT_EQ(call("upload_pick", Json{{"extensions", {"pdf"}}}).body, "\"IO\"") << path;
  }
  EXPECT_EQ(state.size(), 0u);
}

TEST_F(UploadTest, HashReportsProgressEvery16MiBAndMatchesTheContents) {
  struct Case {
    std::uint64_t size;
    std::vector<std::uint64_t> marks;
  };
  // Marks: 0 first, then each 16 MiB step passed while still below the size, then the size itself.
  // At 32 MiB the last step equals the size, so it is reported only once, by the final report.
  const std::vector<Case> cases = {
      {40 * MiB, {0, 16 * MiB, 32 * MiB, 40 * MiB}},
      {32 * MiB, {0, 16 * MiB, 32 * MiB}},
      {5, {0, 5}},
  };
  for (const auto& c : cases) {
    const auto bytes = pattern(static_cast<std::size_t>(c.size));
    // Every case rewrites doc.txt and picks it again; three picks stay within kMaxHandles.
    const std::string handle = pick(file("doc.txt", bytes));
    ASSERT_FALSE(handle.empty());
    RecordingChannels channels;
    // The onProgress argument names channel 1, and the recording factory collects what is sent on
    // it.
    const Answer a = call("upload_hash", Json{{"handle", handle}, {"onProgress", {{"__channel", 1}}}}, &channels);
    ASSERT_EQ(a.kind, Answer::Kind::Json) << a.body;
    EXPECT_EQ(Json::parse(a.body), (Json{{"sha256", sha256_hex(bytes)}}));
    ASSERT_EQ(channels.messages.size(), c.marks.size()) << c.size;
    for (std::size_t i = 0; i < c.marks.size(); ++i) {
      EXPECT_EQ(channels.messages[i], (Json{{"doneBytes", c.marks[i]}, {"totalBytes", c.size}}));
    }
  }
}

TEST_F(UploadTest, FifthPickEvictsTheFirstAndStopsItsHash) {
  // A 64 MiB file leaves hash progress steps still to come after the first 16 MiB report.
  make_sparse(dir.path() / "big.pdf", 64 * MiB);
  const std::string first = pick(dir.path() / "big.pdf");
  ASSERT_FALSE(first.empty());
  const fs::path small = file("small.pdf", {'x'});
  // Each pick of the same file gets a new handle, so these three fill the four slots.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(pick(small).empty());
  EXPECT_EQ(state.size(), 4u);

  std::string fifth;
  // At the 16 MiB report a fifth pick evicts the oldest record, which is the first handle, and
  // sets its cancelled flag; the running hash sees the flag after that chunk and fails with
  // Cancelled.
  auto hashed = state.hash(first, [&](std::uint64_t done, std::uint64_t) {
    if (done == 16 * MiB) fifth = pick(small);
  });
  EXPECT_TRUE(failed_with(hashed, ErrorCode::Cancelled));
  EXPECT_FALSE(fifth.empty());
  EXPECT_EQ(state.size(), 4u);
  // The evicted handle is no longer known, so it answers NotAllowed rather than Cancelled.
  EXPECT_TRUE(failed_with(state.read(first, 0, 1), ErrorCode::NotAllowed));
  EXPECT_TRUE(state.read(fifth, 0, 1));
}

TEST_F(UploadTest, AFileChangedSinceThePickIsNeverRead) {
  struct Case {
    std::string why;
    std::function<void(const fs::path&)> change;
  };
  // Changes after the pick: only the modification time moves; a new inode replaces the file with
  // the same size and times; the file is removed so the open fails; the file shrinks to 10 bytes.
  const std::vector<Case> cases = {
      {"touched", [](const fs::path& p) {
         // UTIME_OMIT leaves the access time as it is, and the modification time becomes
         // 1000000000 s plus 5 ns.
         const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 5}};
         ::utimensat(AT_FDCWD, p.c_str(), times, 0);
       }},
      {"replaced by a file of the same size and time",
       [](const fs::path& p) {
         struct stat st {};
         ::stat(p.c_str(), &st);
         const fs::path other = p.string() + ".new";
         write_bytes(other, std::vector<std::uint8_t>(static_cast<std::size_t>(st.st_size), 'Z'));
         // The old access and modification times are copied onto the new file, so after the rename
         // only device and inode can differ.
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, other.c_str(), times, 0);
         fs::rename(other, p);
       }},
      {"removed", [](const fs::path& p) { fs::remove(p); }},
      {"shrunk", [](const fs::path& p) { fs::resize_file(p, 10); }},
  };
  for (const auto& c : cases) {
    const fs::path path = file("doc.pdf", pattern(4096));
    const std::string handle = pick(path);
    ASSERT_FALSE(handle.empty());
    c.change(path);
    EXPECT_TRUE(failed_with(state.hash(handle, nullptr), ErrorCode::Io)) << c.why;
    EXPECT_TRUE(failed_with(state.read(handle, 0, 1), ErrorCode::Io)) << c.why;
    // Releasing still succeeds after the failures and removes the record before the next case.
    EXPECT_TRUE(state.release(handle));
  }
}

TEST_F(UploadTest, AppendingWhileHashingFails) {
  const fs::path path = dir.path() / "growing.pdf";
  make_sparse(path, 40 * MiB);
  const std::string handle = pick(path);
  // Four bytes are appended at the 16 MiB report, so the hash reads past the picked size and fails
  // with IO before it reaches the end.
  auto hashed = state.hash(handle, [&](std::uint64_t done, std::uint64_t) {
    if (done != 16 * MiB) return;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << "more";
  });
  EXPECT_TRUE(failed_with(hashed, ErrorCode::Io));

  // Changed and changed back to the same size while hashing: the closing
  // check still notices the new modification time.
  const fs::path other = dir.path() / "rewritten.pdf";
  // At 16 MiB one byte is overwritten in place: the size stays 20 MiB, but the modification time
  // changes, so the check after the last byte fails.
  make_sparse(other, 20 * MiB);
  const std::string second = pick(other);
  hashed = state.hash(second, [&](std::uint64_t done, std::uint64_t) {
    if (done != 16 * MiB) return;
    const int fd = ::open(other.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, "x", 1, 0), 1);
    ::close(fd);
  });
  EXPECT_TRUE(failed_with(hashed, ErrorCode::Io));
}

TEST_F(UploadTest, ReadRangesAreChecked) {
  const auto bytes = pattern(1000);
  const std::string handle = pick(file("doc.txt", bytes));
  ASSERT_FALSE(handle.empty());

  // Offset 999 with length 1 is the last byte of the 1000-byte file.
  const Answer last = call("upload_read", Json{{"handle", handle}, {"offset", 999}, {"length", 1}});
  ASSERT_EQ(last.kind, Answer::Kind::Bytes);
  EXPECT_EQ(last.body, std::string(1, static_cast<char>(bytes[999])));
  const Answer middle = call("upload_read", Json{{"handle", handle}, {"offset", 100}, {"length", 900}});
  EXPECT_EQ(middle.body, std::string(bytes.begin() + 100, bytes.end()));

  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
  };
  // Refused: a start at the end, a range one byte past the end, zero length, a length over
  // kMaxReadBytes, and the largest offset, which lies beyond the size.
  const std::vector<Case> refused = {
      {1000, 1}, {999, 2}, {0, 0}, {0, kMaxReadBytes + 1ull}, {std::numeric_limits<std::uint64_t>::max(), 2}};
  for (const auto& c : refused) {
    EXPECT_EQ(call("upload_read", Json{{"handle", handle}, {"offset", c.offset}, {"length", c.length}}).body,
              "\"NOT_ALLOWED\"")
        << c.offset << "+" << c.length;
  }

  // A file 10 bytes over kMaxReadBytes allows a full-sized read from offset 10 that ends exactly
  // at the last byte.
  const std::string big = pick(file("big.txt", pattern(kMaxReadBytes + 10)));
  auto whole = state.read(big, 10, kMaxReadBytes);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), kMaxReadBytes);
  EXPECT_TRUE(failed_with(state.read(big, 0, kMaxReadBytes + 1), ErrorCode::NotAllowed));
}

TEST_F(UploadTest, CancelReleaseAndClear) {
  const fs::path path = file("doc.pdf", pattern(100));
  const std::string handle = pick(path);
  // Thirty-two lowercase letters form a handle that is well formed but unknown; cancel and release
  // answer null for it, while the bad forms below are refused.
  const std::string unknown(32, 'a');

  EXPECT_EQ(call("upload_cancel", Json{{"handle", unknown}}).body, "null");
  EXPECT_EQ(call("upload_release", Json{{"handle", unknown}}).body, "null");
  RecordingChannels channels;
  for (const std::string& bad : {std::string("ABC"), std::string(32, 'A'), std::string(33, 'a')}) {
    for (const char* command : {"upload_cancel", "upload_release", "upload_hash", "upload_read"}) {
      const Json args{{"handle", bad}, {"offset", 0}, {"length", 1}, {"onProgress", {{"__channel", 1}}}};
      EXPECT_EQ(call(command, args, &channels).body, "\"NOT_ALLOWED\"") << command << bad;
    }
  }
  // Every malformed handle fails before any progress is sent.
  EXPECT_TRUE(channels.messages.empty());
  // Unlike cancel and release, a hash on an unknown handle fails with NotAllowed.
  EXPECT_TRUE(failed_with(state.hash(unknown, nullptr), ErrorCode::NotAllowed));

  EXPECT_TRUE(state.cancel(handle));
  // A cancelled handle keeps its record (size stays 1) and answers Cancelled; once released it is
  // unknown and answers NotAllowed.
  EXPECT_TRUE(failed_with(state.read(handle, 0, 1), ErrorCode::Cancelled));
  EXPECT_TRUE(failed_with(state.hash(handle, nullptr), ErrorCode::Cancelled));
  EXPECT_EQ(state.size(), 1u);
  EXPECT_TRUE(state.release(handle));
  EXPECT_TRUE(failed_with(state.read(handle, 0, 1), ErrorCode::NotAllowed));
  EXPECT_EQ(state.size(), 0u);

  // Clearing at sign-out stops a running hash and forgets every handle.
  make_sparse(dir.path() / "big.pdf", 40 * MiB);
  const std::string running = pick(dir.path() / "big.pdf");
  const std::string other = pick(path);
  auto hashed = state.hash(running, [&](std::uint64_t done, std::uint64_t) {
    if (done == 16 * MiB) {
      // cancel_all runs from inside the progress callback while the hash is still reading; the
      // hash then stops at that chunk.
      EXPECT_TRUE(state.cancel_all());
    }
  });
  EXPECT_TRUE(failed_with(hashed, ErrorCode::Cancelled));
  EXPECT_EQ(state.size(), 0u);
  // The handle that was not hashing is forgotten too.
  EXPECT_TRUE(failed_with(state.read(other, 0, 1), ErrorCode::NotAllowed));
}

}  // namespace
}  // namespace corvane::upload_files
