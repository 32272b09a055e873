// Two threads that update one counter without a lock: ThreadSanitizer must
// report it and fail the process, which shows the sanitizer build really
// watches the tests that run under it.
#include <cstdio>
#include <thread>

namespace {
int counter = 0;
}

int main() {
  const auto bump = [] {
    for (int i = 0; i < 10000; ++i) ++counter;
  };
  std::thread a(bump);
  std::thread b(bump);
  a.join();
  b.join();
  std::printf("counter %d\n", counter);
  return 0;
}
