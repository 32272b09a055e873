// Image and file work runs off the command threads. A task that throws, or
// cannot be started, answers INTERNAL.
#pragma once

#include <future>
#include <utility>

#include "bridge/command_error.h"

namespace corvane::shortcuts {

template <typename Fn>
auto run_blocking(Fn&& fn) -> decltype(fn()) {
  try {
    auto task = std::async(std::launch::async, std::forward<Fn>(fn));
    return task.get();
  } catch (...) {
    return bridge::fail(bridge::ErrorCode::Internal);
  }
}

}  // namespace corvane::shortcuts
