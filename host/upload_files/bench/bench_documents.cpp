// Throughput of the document commands on one large file, all through the
// dispatcher as the interface calls them: upload_hash, upload_read in 8 MiB
// pieces, and preview_cache_append of the same file in 8 MiB pieces with its
// finish. Prints one "name=value" line per figure and the peak resident size
// after each phase; asserts nothing.
//
//   bench_documents FILE
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bridge/dispatcher.h"
#include "files/files_state.h"
#include "platform/test/fake_platform.h"
#include "preview_cache/preview_cache_state.h"
#include "upload_files/upload_files_state.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;
// Bytes per MiB, used to turn byte counts into MiB and MiB per second.
constexpr double kMiB = 1024.0 * 1024.0;

// Progress-channel factory that only counts messages: every channel it opens points back at it and
// increments one shared counter.
class CountingChannels final : public bridge::ChannelFactory {
 public:
  struct Channel final : bridge::ProgressChannel {
    // Non-owning back pointer set by open, so the factory must outlive every channel it hands out.
    CountingChannels* owner;
    void send(const bridge::Json&) override { ++owner->messages; }
  };
  // The channel id is ignored, so all channels share one counter; upload_hash's progress events
  // are tallied here.
  std::shared_ptr<bridge::ProgressChannel> open(std::uint64_t) override {
    auto channel = std::make_shared<Channel>();
    channel->owner = this;
    return channel;
  }
  // Total progress messages across all channels, never reset between phases.
  int messages = 0;
};

// ru_maxrss is the peak resident size reached so far, not the current size, so each printout shows
// the highest value by that point; callers divide by 1024 to print MiB.
long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Elapsed time on the monotonic steady clock, in fractional seconds.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Prints the failing step and the answer body to stderr, and returns exit status 1 for main to
// pass on.
int fail(const char* what, const bridge::Answer& answer) {
  std::fprintf(stderr, "%s failed: %s\n", what, std::string(answer.body.view()).c_str());
  return 1;
}

}  // namespace

// Exits with 2 on wrong usage, 1 on any failed step or file error, and 0 after all phases; the
// phases run in order because each needs the handle or hash from the one before.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_documents FILE\n");
    return 2;
  }
  // Made absolute because the fake open panel hands this path back as the user's pick.
  const std::string file = std::filesystem::absolute(argv[1]).string();
  // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable string;
  // the new folder serves as the storage home.
  std::string home_pattern = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
  if (::mkdtemp(home_pattern.data()) == nullptr) return 1;
  const std::filesystem::path home = home_pattern;

  platform::test::FakeFacilities fakes;
  // The fake open panel is primed with this file, so upload_pick selects it without a dialog.
  fakes.panels->answer_open(file);
  auto storage = std::make_shared<storage::Storage>(fakes.key_store, storage::Environment{home.string(), std::nullopt});
  files::FilesState files_state(fakes.panels, fakes.opener, nullptr, home);
  upload_files::UploadFilesState uploads(fakes.panels);
  preview_cache::PreviewCacheState cache(storage);
  bridge::Registry registry;
  files::register_files_commands(registry, files_state);
  upload_files::register_upload_files_commands(registry, uploads);
  preview_cache::register_preview_cache_commands(registry, cache, files_state);
  const bridge::Dispatcher dispatcher(registry);
  CountingChannels channels;
  // Serialises args as the call body and passes the counting channels so that commands can open
  // progress channels.
  const auto call = [&](const std::string& name, const bridge::Json& args) {
    return dispatcher.dispatch(bridge::Call{name, args.dump(), {}}, &channels);
  };
  std::printf("peak_rss_start_mib=%.1f\n", peak_rss_kib() / 1024.0);

  // upload_pick answers a record holding the picked file's handle and size, which every later call
  // uses.
  const bridge::Answer picked = call("upload_pick", {{"extensions", {"pdf", "txt", "csv"}}});
  if (picked.kind != bridge::Answer::Kind::Json) return fail("upload_pick", picked);
  const bridge::Json record = bridge::Json::parse(picked.body);
  if (!record["handle"].is_string()) return fail("upload_pick (no handle)", picked);
  const std::string handle = record["handle"];
  const std::uint64_t size = record["sizeBytes"];
  std::printf("file_mib=%.1f\n", size / kMiB);

  auto start = Clock::now();
  // The onProgress argument names channel 1, through which upload_hash reports progress to the
  // counting factory.
  const bridge::Answer hashed = call("upload_hash", {{"handle", handle}, {"onProgress", {{"__channel", 1}}}});
  double elapsed = seconds_since(start);
  if (hashed.kind != bridge::Answer::Kind::Json) return fail("upload_hash", hashed);
  const std::string sha = bridge::Json::parse(hashed.body)["sha256"];
  std::printf("upload_hash_sha256=%s\n", sha.c_str());
  std::printf("upload_hash_progress_events=%d\n", channels.messages);
  std::printf("upload_hash_mib_s=%.1f\n", size / kMiB / elapsed);
  std::printf("peak_rss_after_hash_mib=%.1f\n", peak_rss_kib() / 1024.0);

  start = Clock::now();
  std::uint64_t read_total = 0;
  // Reads pieces of at most kMaxReadBytes, shortening the last piece to what remains; for example,
  // a 20 MiB file read in 8 MiB pieces takes 8, 8 and 4.
  for (std::uint64_t offset = 0; offset < size; offset += upload_files::kMaxReadBytes) {
    const std::uint64_t length = std::min<std::uint64_t>(upload_files::kMaxReadBytes, size - offset);
    const bridge::Answer piece = call("upload_read", {{"handle", handle}, {"offset", offset}, {"length", length}});
    // Each piece is answered as raw bytes, not as JSON.
    if (piece.kind != bridge::Answer::Kind::Bytes) return fail("upload_read", piece);
    read_total += piece.body.size();
  }
  elapsed = seconds_since(start);
  std::printf("upload_read_mib_s=%.1f\n", read_total / kMiB / elapsed);
  std::printf("peak_rss_after_read_mib=%.1f\n", peak_rss_kib() / 1024.0);

  // The preview cache: the same file appended in 8 MiB pieces. Reading the
  // pieces from the file is not counted.
  const bridge::Answer begun = call("preview_cache_begin", {{"sizeBytes", size}, {"sha256", sha}});
  if (begun.kind != bridge::Answer::Kind::Json) return fail("preview_cache_begin", begun);
  const std::string cache_handle = bridge::Json::parse(begun.body);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  // One buffer is reused for every piece, sized to the largest piece that preview_cache_append
  // takes.
  std::string body(preview_cache::kMaxPieceBytes, '\0');
  double append_seconds = 0;
  // offset advances by what pread actually returned, so short reads are handled; a zero or failed
  // read ends the run with status 1.
  for (std::uint64_t offset = 0; offset < size;) {
    const ssize_t n = ::pread(fd, body.data(), body.size(), static_cast<off_t>(offset));
    if (n <= 0) return 1;
    // Built as a raw call: the body is the piece's bytes, and the handle and offset go in x-
    // headers instead of JSON.
    bridge::Call append{"preview_cache_append", body.substr(0, static_cast<std::size_t>(n)),
                        {{"x-handle", cache_handle}, {"x-offset", std::to_string(offset)}}};
    // Timing covers only the dispatch, not the pread before it.
    start = Clock::now();
    const bridge::Answer appended = dispatcher.dispatch(append, nullptr);
    append_seconds += seconds_since(start);
    if (appended.kind != bridge::Answer::Kind::Json) return fail("preview_cache_append", appended);
    offset += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  start = Clock::now();
  const bridge::Answer finished = call("preview_cache_finish", {{"handle", cache_handle}});
  const double finish_seconds = seconds_since(start);
  if (finished.kind != bridge::Answer::Kind::Json) return fail("preview_cache_finish", finished);
  std::printf("preview_cache_append_mib_s=%.1f\n", size / kMiB / append_seconds);
  std::printf("preview_cache_finish_s=%.3f\n", finish_seconds);
  std::printf("peak_rss_after_append_mib=%.1f\n", peak_rss_kib() / 1024.0);

  // Releases the cache entry without checking the answer, then removes the temporary home and
  // ignores any error.
  call("preview_cache_release", {{"handle", cache_handle}});
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
