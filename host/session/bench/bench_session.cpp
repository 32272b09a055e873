// Prints how long 1 000 session_set calls of 1 KiB values take through the
// command bridge, each call sealing and atomically rewriting the session file:
// once for one key rewritten 1 000 times (how the sign-in session is used),
// once for 1 000 distinct keys (the store grows to about 1 MiB).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "platform/test/fake_platform.h"
#include "session/session_state.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

// Each run starts from an empty directory. It builds its own Storage over a FakeKeyStore and calls
// through a Dispatcher, so every timing covers argument parsing and answer building as well as
// sealing and rewriting the file.
void run(const char* title, bool distinct_keys, const std::filesystem::path& home) {
  std::filesystem::remove_all(home);
  auto storage = std::make_shared<storage::Storage>(std::make_shared<platform::test::FakeKeyStore>(),
                                                    storage::Environment{home.string(), std::nullopt});
  session::SessionState state(storage);
  bridge::Registry registry;
  session::register_session_commands(registry, state);
  const bridge::Dispatcher dispatcher(registry);

  constexpr int kCalls = 1000;
  const std::string value(1024, 'v');
  std::vector<double> micros;
  micros.reserve(kCalls);
  int failures = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) {
    // With distinct keys these are key-0 to key-999. That is 6 890 key bytes plus 1 024 000 value
    // bytes, 1 030 890 in all, which stays under the 1 048 576-byte store limit, so no call is
    // refused for size.
    std::string key = "sb-auth-token";
    if (distinct_keys) {
      key = "key-";
      key += std::to_string(i);
    }
    const bridge::Json args = {{"key", key}, {"value", value}};
    const auto before = Clock::now();
    const auto answer = dispatcher.dispatch(bridge::Call{"session_set", args.dump(), {}}, nullptr);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    // Any answer that is not Json counts as a failure, but its time is still recorded.
    if (answer.kind != bridge::Answer::Kind::Json) ++failures;
  }
  const double total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::sort(micros.begin(), micros.end());
  // After sorting, index 500 is the median, index 950 the 95th percentile and the last element the
  // maximum.
  std::printf("%s\n  %d calls in %.1f ms (%.1f us per call); median %.1f us, p95 %.1f us, max %.1f us%s\n",
              title, kCalls, total_ms, total_ms * 1000.0 / kCalls, micros[kCalls / 2], micros[kCalls * 95 / 100],
              micros.back(), failures ? " -- some calls failed" : "");
  if (failures) std::printf("  failed calls: %d\n", failures);
}

}  // namespace

int main() {
  // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array.
  char pattern[] = "/tmp/corvane-bench-session-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path home(pattern);
  std::printf("session_set, 1 KiB values, data directory under %s\n", pattern);
  run("one key rewritten", false, home / "one");
  run("1 000 distinct keys (store grows to ~1 MiB)", true, home / "many");
  std::filesystem::remove_all(home);
  return 0;
}
