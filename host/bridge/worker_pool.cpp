/*
 * Runs queued jobs on a fixed set of threads that share one deque under one mutex. submit appends
 * a job and wakes one thread; each thread takes from the front; the destructor sets stopping_,
 * wakes them all and joins them.
 */
#include "bridge/worker_pool.h"

namespace corvane::bridge {

WorkerPool::WorkerPool(unsigned threads) {
  // A count of 0 still starts one thread.
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // A thread leaves only once the queue is empty, so jobs queued before destruction still run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace corvane::bridge
