// A managed state's data behind a mutex that marks itself poisoned when an
// exception escapes while it is held. A poisoned state answers INTERNAL for
// the rest of the run.
#pragma once

#include <mutex>
#include <utility>

#include "bridge/command_error.h"

namespace corvane::bridge {

template <typename T>
class Guarded {
 public:
  template <typename... Args>
  explicit Guarded(Args&&... args) : data_(std::forward<Args>(args)...) {}

  // Runs fn(T&) under the lock and returns its Result; a poisoned state or
  // an exception thrown by fn gives INTERNAL (and poisons the state). An
  // argument error goes on to the caller and leaves the state as it is: it
  // is raised while arguments are read, before fn changes anything.
  template <typename Fn>
  auto with(Fn&& fn) -> decltype(fn(std::declval<T&>())) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail(ErrorCode::Internal);
    try {
      return fn(data_);
    } catch (const ArgumentError&) {
      throw;
    } catch (...) {
      poisoned_ = true;
      return fail(ErrorCode::Internal);
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T data_;
};

}  // namespace corvane::bridge
