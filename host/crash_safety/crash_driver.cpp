// crash_driver --writer PATH --kind KIND --kills N [--seed S] [--expect-torn]
//
// Starts crash_writer on one folder again and again, kills it with SIGKILL
// after a random delay (microseconds after its start, or just after it
// reported a completed replacement) and reads the file back through the
// product's read path, as the next start does. The file must be exactly the
// last version reported or the one being written: never torn, never missing
// once a version exists, never unreadable. Every next start (the writer's own
// start) must read it despite whatever temporary files the kill left behind.
//
// Prints the seed (give it back with --seed to replay the same schedule of
// kills) and the tally: old / new / torn, and for the device key also "aside"
// (killed after the key was moved aside and before the new one was published;
// the old key is then checked intact where it was moved to). Exits 1 on any
// torn, missing or unreadable file. --expect-torn turns the verdict around,
// for the in_place writer that shows the driver notices torn files.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crash_safety/crash_kinds.h"
#include "device/device_key.h"
#include "storage/storage.h"

namespace cs = corvane::crash_safety;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::string writer;
  cs::Kind kind = cs::Kind::Session;
  int kills = 60;
  std::uint64_t seed = 0;
  bool seeded = false;
  bool expect_torn = false;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "crash_driver: %s\nusage: crash_driver --writer PATH --kind session|device_key|saved_file|cache_copy|in_place"
               " --kills N [--seed S] [--expect-torn]\n",
               why);
  std::exit(64);
}

Options parse_options(int argc, char** argv) {
  Options o;
  bool have_kind = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--writer") {
      o.writer = value();
    } else if (arg == "--kind") {
      const auto kind = cs::kind_from_name(value());
      if (!kind) usage("unknown kind");
      o.kind = *kind;
      have_kind = true;
    } else if (arg == "--kills") {
      o.kills = std::atoi(value().c_str());
      if (o.kills < 1) usage("--kills needs a positive number");
    } else if (arg == "--seed") {
      const std::string text = value();
      char* end = nullptr;
      o.seed = std::strtoull(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0') usage("--seed needs a decimal number");
      o.seeded = true;
    } else if (arg == "--expect-torn") {
      o.expect_torn = true;
    } else {
      usage(("unknown argument " + arg).c_str());
    }
  }
  if (o.writer.empty() || !have_kind) usage("--writer and --kind are required");
  return o;
}

// The writer's output, line by line.
class Writer {
 public:
  Writer(const std::string& program, cs::Kind kind, const fs::path& folder) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // The writer never outlives the driver.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) std::_Exit(1);
      ::dup2(fds[1], STDOUT_FILENO);
      const std::string kind_text(cs::kind_name(kind));
      ::execl(program.c_str(), program.c_str(), kind_text.c_str(), folder.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Writer() {
    if (pid_ > 0) kill_and_wait();
    if (out_ >= 0) ::close(out_);
  }

  // Reads what arrives until the deadline or until `done_lines` more "done"
  // lines came; false when the writer ended by itself.
  bool read_until(Clock::time_point deadline, int done_lines = -1) {
    const int wanted = done_count_ + done_lines;
    while (done_lines < 0 || done_count_ < wanted) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
      if (left <= 0) return true;
      pollfd p{out_, POLLIN, 0};
      // poll waits in milliseconds; the last part of a short wait is slept.
      if (left < 1000) {
        std::this_thread::sleep_for(std::chrono::microseconds(left));
        continue;
      }
      const int ready = ::poll(&p, 1, static_cast<int>(left / 1000));
      if (ready > 0 && !take()) return false;
    }
    return true;
  }

  // SIGKILL, then everything the writer printed before it died.
  int kill_and_wait() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    while (take()) {
    }
    return status;
  }

  const std::optional<std::string>& start() const { return start_; }
  const std::optional<std::string>& last_done() const { return last_done_; }

 private:
  bool take() {
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (line.starts_with("start ")) start_ = line.substr(6);
      if (line.starts_with("done ")) {
        last_done_ = line.substr(5);
        ++done_count_;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  std::optional<std::string> start_, last_done_;
  int done_count_ = 0;
};

std::string describe(const cs::Observed& o) {
  switch (o.state) {
    case cs::Observed::State::Absent: return "absent";
    case cs::Observed::State::Present: return o.id;
    case cs::Observed::State::Broken: return "broken (" + o.detail + ")";
  }
  return "?";
}

std::optional<std::string> device_id_in(const cs::Layout& layout, const fs::path& path) {
  auto storage = cs::make_storage(layout);
  auto opened = storage->read_and_open(path, corvane::storage::SealedKind::DeviceKey);
  if (!opened || opened->status != corvane::storage::OpenStatus::Opened) return std::nullopt;
  auto key = corvane::device::DeviceKey::from_seed(opened->plaintext);
  if (!key) return std::nullopt;
  return key->device_id();
}

struct Tally {
  int inside_a_write = 0;  // kills after which a temporary file was left
  int old_version = 0, new_version = 0, torn = 0, aside = 0, missing = 0, failures = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const std::uint64_t seed = options.seeded ? options.seed : std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32);
  const std::string kind(cs::kind_name(options.kind));
  std::printf("%s: seed %llu\n", kind.c_str(), static_cast<unsigned long long>(seed));
  std::fflush(stdout);

  std::string pattern = (fs::temp_directory_path() / ("corvane-crash-" + kind + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) usage("cannot make a temporary folder");
  const cs::Layout layout{fs::path(pattern)};

  std::mt19937_64 random(seed);
  Tally tally;
  cs::Observed previous = cs::observe(options.kind, layout);
  const bool device = options.kind == cs::Kind::DeviceKey;
  const bool versioned = !device;

  int kills_done = 0;
  for (int kill = 0; kill < options.kills; ++kill) {
    const auto failure = [&](const std::string& what) {
      std::printf("%s: kill %d (seed %llu): %s\n", kind.c_str(), kill, static_cast<unsigned long long>(seed),
                  what.c_str());
      ++tally.failures;
    };

    const auto leftovers_before = cs::leftovers(options.kind, layout);
    Writer writer(options.writer, options.kind, layout.root);
    bool alive = true;
    const auto started = Clock::now();
    if (random() % 2 == 0) {
      // Anywhere from the writer's start to a few dozen replacements in.
      const auto spread = random() % 3 == 0 ? 2'000u : 60'000u;
      alive = writer.read_until(started + std::chrono::microseconds(random() % spread));
    } else {
      // Just after a reported replacement, when the next one is beginning.
      const int lines = 1 + static_cast<int>(random() % 3);
      alive = writer.read_until(started + std::chrono::seconds(60), lines);
      const auto delay = random() % 2 == 0 ? 0u : random() % 3'000u;
      if (alive && delay > 0) alive = writer.read_until(Clock::now() + std::chrono::microseconds(delay));
    }
    const int status = writer.kill_and_wait();
    ++kills_done;
    if (!alive || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
      failure("the writer ended before it was killed (exit status " +
              std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
      break;
    }

    // The writer's start is the next start after the previous kill.
    if (writer.start()) {
      const std::string expected = previous.state == cs::Observed::State::Present ? previous.id : "absent";
      if (*writer.start() != expected && !(device && previous.state == cs::Observed::State::Absent)) {
        failure("the next start read " + *writer.start() + " where " + expected + " was left");
      }
    }
    // The last version that certainly exists, and whether it was the first.
    std::optional<std::string> reported = writer.last_done();
    if (!reported) reported = writer.start();
    if (reported && *reported == "absent") reported.reset();
    if (!reported && previous.state == cs::Observed::State::Present) reported = previous.id;

    for (const auto& path : cs::leftovers(options.kind, layout)) {
      if (std::find(leftovers_before.begin(), leftovers_before.end(), path) == leftovers_before.end()) {
        ++tally.inside_a_write;
        break;
      }
    }
    const cs::Observed now = cs::observe(options.kind, layout);
    switch (now.state) {
      case cs::Observed::State::Broken:
        ++tally.torn;
        failure("torn: " + describe(now) + " after version " + reported.value_or("none"));
        break;
      case cs::Observed::State::Present:
        if (reported && now.id == *reported) {
          ++tally.old_version;
        } else if (device || (versioned && now.generation == (reported ? std::stoull(*reported) + 1 : 1))) {
          ++tally.new_version;
        } else {
          ++tally.torn;
          failure("version " + now.id + " found after version " + reported.value_or("none"));
        }
        break;
      case cs::Observed::State::Absent:
        if (!reported) {
          ++tally.old_version;
        } else if (device) {
          const auto aside = cs::newest_quarantined_device_key(layout);
          const auto aside_id = aside ? device_id_in(layout, *aside) : std::nullopt;
          if (aside_id && *aside_id == *reported) {
            ++tally.aside;
          } else {
            ++tally.missing;
            failure("the device key " + *reported + " is gone");
          }
        } else {
          ++tally.missing;
          failure("missing after version " + *reported);
        }
        break;
    }
    previous = now;
    if (now.state == cs::Observed::State::Broken) break;  // nothing sound to go on from
  }

  const auto left = cs::leftovers(options.kind, layout);
  std::printf("%s: kills %d old %d new %d torn %d", kind.c_str(), kills_done, tally.old_version, tally.new_version,
              tally.torn);
  if (device) std::printf(" aside %d", tally.aside);
  std::printf(" missing %d; killed inside a write %d; leftover files %zu (seed %llu)\n", tally.missing,
              tally.inside_a_write, left.size(), static_cast<unsigned long long>(seed));
  for (const auto& path : left) std::printf("  left: %s\n", path.lexically_relative(layout.root).c_str());

  const bool failed = options.expect_torn ? tally.torn == 0 : tally.failures > 0;
  if (failed) {
    std::printf("%s: files kept in %s\n", kind.c_str(), layout.root.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(layout.root, ec);
  }
  if (options.expect_torn) {
    if (tally.torn > 0) return 0;
    std::printf("%s: no torn file noticed although the writer rewrites in place\n", kind.c_str());
    return 1;
  }
  return failed ? 1 : 0;
}
