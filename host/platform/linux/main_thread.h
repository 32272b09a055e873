// Work that must happen on the thread that owns the window (GTK's main loop).
#pragma once

#include <functional>

namespace corvane::platform::linux_impl {

// Queues fn on the main loop; jobs queued from one thread run in that order.
void run_on_main(std::function<void()> fn);
// Runs fn on the main loop and waits for it (never call from the main thread).
void run_on_main_and_wait(const std::function<void()>& fn);

}  // namespace corvane::platform::linux_impl
