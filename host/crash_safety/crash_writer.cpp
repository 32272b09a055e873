// crash_writer KIND FOLDER: replaces the kind's file again and again with
// the next version, through the product's write functions, until it is
// killed. It starts as the application does, by reading what is there, and
// prints "start ID" and then "done ID" after every completed replacement
// (ID: the generation, or the device identifier for the device key).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "crash_safety/crash_kinds.h"
#include "device/device_state.h"
#include "files/files_state.h"
#include "platform/test/fake_platform.h"
#include "preview_cache/preview_cache_state.h"
#include "session/session_state.h"

namespace cs = corvane::crash_safety;
namespace fs = std::filesystem;
using namespace corvane;

namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;

void say(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) std::_Exit(3);
    done += static_cast<std::size_t>(n);
  }
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "crash_writer: %s\n", why.c_str());
  std::_Exit(2);
}

std::uint64_t starting_generation(cs::Kind kind, const cs::Layout& layout) {
  const cs::Observed now = cs::observe(kind, layout);
  if (now.state == cs::Observed::State::Broken) die("the next start cannot read the file: " + now.detail);
  say("start " + (now.state == cs::Observed::State::Present ? now.id : std::string("absent")));
  return now.generation;
}

files::SaveOptions save_options() {
  auto options = files::check_save_options("report.pdf", "PDF document", {"pdf"});
  if (!options) die("save options refused");
  return *options;
}

[[noreturn]] void run_session(const cs::Layout& layout) {
  std::uint64_t generation = starting_generation(cs::Kind::Session, layout);
  session::SessionState state(cs::make_storage(layout));
  // The next version is made before the last one is reported, so a kill
  // just after a report lands in the write itself.
  std::string version = cs::make_version(generation + 1, cs::max_version_bytes(cs::Kind::Session));
  for (;;) {
    ++generation;
    if (!state.set("crash-version", version)) die("session_set failed");
    std::string next = cs::make_version(generation + 1, cs::max_version_bytes(cs::Kind::Session));
    say("done " + std::to_string(generation));
    version = std::move(next);
  }
}

// The product publishes a device key only when none opens; each round moves
// the key aside as it does with a key file that no longer opens, then lets a
// fresh device state publish a new one.
[[noreturn]] void run_device_key(const cs::Layout& layout) {
  auto storage = cs::make_storage(layout);
  {
    device::DeviceState state(*storage);
    auto key = state.key();
    if (!key) die("the device key does not load");
    say("start " + (*key)->device_id());
  }
  auto path = storage->sealed_path(storage::SealedKind::DeviceKey);
  if (!path) die("no device key path");
  for (;;) {
    if (!storage::quarantine(*path)) die("the device key cannot be moved aside");
    device::DeviceState state(*storage);
    auto key = state.key();
    if (!key) die("the device key cannot be published");
    say("done " + (*key)->device_id());
  }
}

[[noreturn]] void run_saved_file(const cs::Layout& layout) {
  std::uint64_t generation = starting_generation(cs::Kind::SavedFile, layout);
  auto panels = std::make_shared<platform::test::FakePanels>();
  files::FilesState files(panels, std::make_shared<platform::test::FakeOpener>(),
                          [] { return bridge::Result<std::string>("Corvane"); }, layout.home());
  const auto options = save_options();
  // The next version is made before the last one is reported, so a kill
  // just after a report lands in the write itself.
  std::string version = cs::make_version(generation + 1, cs::max_version_bytes(cs::Kind::SavedFile));
  for (;;) {
    ++generation;
    panels->answer_save(layout.saved_target().string());
    auto saved = files.save_bytes(options, as_bytes(version));
    if (!saved || !*saved) die("save_file failed");
    std::string next = cs::make_version(generation + 1, cs::max_version_bytes(cs::Kind::SavedFile));
    say("done " + std::to_string(generation));
    version = std::move(next);
  }
}

// A copy streamed into the preview cache, verified, then saved where the
// user chose, as preview_cache_begin/_append/_finish and _save do.
[[noreturn]] void run_cache_copy(const cs::Layout& layout) {
  std::uint64_t generation = starting_generation(cs::Kind::CacheCopy, layout);
  auto panels = std::make_shared<platform::test::FakePanels>();
  files::FilesState files(panels, std::make_shared<platform::test::FakeOpener>(),
                          [] { return bridge::Result<std::string>("Corvane"); }, layout.home());
  preview_cache::PreviewCacheState cache(cs::make_storage(layout));
  const auto options = save_options();
  // The next version is made before the last one is reported, so a kill
  // just after a report lands in the write itself.
  std::string version = cs::make_version(generation + 1, cs::max_version_bytes(cs::Kind::CacheCopy));
  for (;;) {
    ++generation;
    auto handle = cache.begin(version.size(), sha256_hex(as_bytes(version)));
    if (!handle) die("preview_cache_begin failed");
    for (std::size_t at = 0; at < version.size(); at += kPieceBytes) {
      const std::string_view piece = std::string_view(version).substr(at, kPieceBytes);
      if (!cache.append(*handle, std::to_string(at), piece)) die("preview_cache_append failed");
    }
    if (!cache.finish(*handle)) die("preview_cache_finish failed");
    auto copy = cache.open_verified(*handle);
    if (!copy) die("the verified copy does not open");
    panels->answer_save(layout.cache_copy_target().string());
    auto saved = files.save(options, [&](const fs::path& target) -> bridge::Result<void> {
      auto copied = files::copy_atomically(copy->fd, copy->size, target);
      if (!copied) return bridge::fail(copied.error());
      return {};
    });
    if (!saved || !*saved) die("preview_cache_save failed");
    if (!cache.release(*handle)) die("preview_cache_release failed");
    std::string next = cs::make_version(generation + 1, cs::max_version_bytes(cs::Kind::CacheCopy));
    say("done " + std::to_string(generation));
    version = std::move(next);
  }
}

// Not a product path: the file rewritten in place, so the driver can show it
// notices torn files.
[[noreturn]] void run_in_place(const cs::Layout& layout) {
  std::uint64_t generation = starting_generation(cs::Kind::InPlace, layout);
  fs::create_directories(layout.in_place_target().parent_path());
  // The next version is made before the last one is reported, so a kill
  // just after a report lands in the write itself.
  std::string version = cs::make_version(generation + 1, cs::max_version_bytes(cs::Kind::InPlace));
  for (;;) {
    ++generation;
    const int fd = ::open(layout.in_place_target().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) die("cannot open the in-place file");
    for (std::size_t at = 0; at < version.size(); at += 4096) {
      const std::string_view piece = std::string_view(version).substr(at, 4096);
      if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) die("write failed");
    }
    ::close(fd);
    std::string next = cs::make_version(generation + 1, cs::max_version_bytes(cs::Kind::InPlace));
    say("done " + std::to_string(generation));
    version = std::move(next);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crash_writer session|device_key|saved_file|cache_copy|in_place FOLDER\n");
    return 64;
  }
  const auto kind = cs::kind_from_name(argv[1]);
  if (!kind) die(std::string("unknown kind ") + argv[1]);
  const cs::Layout layout{fs::path(argv[2])};
  switch (*kind) {
    case cs::Kind::Session: run_session(layout);
    case cs::Kind::DeviceKey: run_device_key(layout);
    case cs::Kind::SavedFile: run_saved_file(layout);
    case cs::Kind::CacheCopy: run_cache_copy(layout);
    case cs::Kind::InPlace: run_in_place(layout);
  }
  return 1;
}
