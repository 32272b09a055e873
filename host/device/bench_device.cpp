// Prints how long device_sign takes per call: through the plain function and
// through the command bridge, for a short sign-in message and for the largest
// signable message. Also the one-off costs of creating and loading the key.
// Figures only; nothing is asserted.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bridge/dispatcher.h"
#include "device/device_state.h"
#include "platform/test/fake_platform.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

// Elapsed microseconds since start, as a fraction, on the monotonic clock.
double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Runs calls/10 untimed warm-up calls (500 for the default 5000), then times calls calls and
// prints the mean microseconds per call and the calls per second.
template <typename Fn>
void per_call(const char* label, int calls, Fn&& fn) {
  for (int i = 0; i < calls / 10; ++i) fn();  // warm-up
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) fn();
  const double total = micros_since(start);
  std::printf("%-44s %8d calls  %9.2f us/call  %10.0f calls/s\n", label, calls, total / calls,
              calls / (total / 1e6));
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 5000;
  // mkdtemp replaces the XXXXXX in place, so afterwards pattern names the new empty folder.
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-device-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path home = pattern;
  auto key_store = std::make_shared<platform::test::FakeKeyStore>();
  platform::test::FakeSystem system;

  {
    // The folder is empty, so this first device_info creates and publishes the key; storage and
    // state are destroyed when the block ends.
    storage::Storage storage(key_store, {home.string(), std::nullopt});
    device::DeviceState state(storage);
    auto start = Clock::now();
    if (!device::device_info(state)) return 1;
    std::printf("%-44s %9.2f us\n", "first device_info (key created)", micros_since(start));
  }

  // New storage and state over the same folder and the same key store simulate a restart, so the
  // key is now loaded from its file.
  storage::Storage storage(key_store, {home.string(), std::nullopt});
  device::DeviceState state(storage);
  auto start = Clock::now();
  if (!device::device_info(state)) return 1;
  std::printf("%-44s %9.2f us\n", "device_info after restart (key loaded)", micros_since(start));

  const std::string login = "CRV-LOGIN-1\nalice\n0123456789abcdef0123456789abcdef\n1700000000\nn0nce";
  // The prefix is 13 bytes, so the message is exactly kMaxSignableBytes long, the largest one
  // still accepted.
  const std::string largest = "CRV-DEVREG-1\n" + std::string(device::kMaxSignableBytes - 13, 'x');
  per_call("device_sign, sign-in message (function)", calls, [&] { (void)device::device_sign(state, login); });
  per_call("device_sign, 4096-byte message (function)", calls, [&] { (void)device::device_sign(state, largest); });

  bridge::Registry registry;
  device::register_device_commands(registry, state, system);
  bridge::Dispatcher dispatcher(registry);
  const bridge::Call call{"device_sign", bridge::Json{{"message", login}}.dump(), {}};
  per_call("device_sign, sign-in message (bridge)", calls, [&] { (void)dispatcher.dispatch(call, nullptr); });
  // This message lacks both accepted prefixes, so it times the refusal path, which returns before
  // the key is touched.
  const bridge::Call refused{"device_sign", R"({"message":"not signable"})", {}};
  per_call("device_sign, refused message (bridge)", calls, [&] { (void)dispatcher.dispatch(refused, nullptr); });

  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing.
  std::filesystem::remove_all(home, ec);
  return 0;
}
