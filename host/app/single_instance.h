// One running process per user data directory. The first process listens on
// an abstract local socket; a second launch connects, asks the first to bring
// its window forward, and exits.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace corvane::app {

class SingleInstance {
 public:
  // `key` separates installations (for example the data directory's path).
  explicit SingleInstance(const std::string& key);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this process is the first; false when another one was told to
  // come forward (this process should exit).
  bool acquire();
  // Called on a thread of its own for each later launch.
  void on_second_launch(std::function<void()> handler);

 private:
  std::string address_;
  int listen_fd_ = -1;
  std::function<void()> handler_;
  struct Listener;
  std::unique_ptr<Listener> listener_;
};

}  // namespace corvane::app
