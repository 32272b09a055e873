// One running process per user data directory. The first process listens on
// a local socket; a second launch connects, asks the first to bring its
// window forward, and exits.
//
// The socket lives in the user's runtime folder ($XDG_RUNTIME_DIR, which only
// the user may enter); without a private runtime folder it is an abstract
// socket. Either way each side checks the other's user (SO_PEERCRED), so
// another local user can neither take the name first nor raise the window,
// and a client that connects and says nothing is dropped after a time-out,
// so it cannot hold up later launches.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvane::platform::linux_impl {

class SingleInstance {
 public:
  static constexpr std::chrono::milliseconds kReadTimeout{2000};

  // `key` separates installations (for example the data directory's path).
  // `runtime_directory` is $XDG_RUNTIME_DIR unless given.
  explicit SingleInstance(const std::string& key, std::optional<std::string> runtime_directory = std::nullopt);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this process is the first; false when another one was told to
  // come forward (this process should exit).
  bool acquire();
  // Called on a thread of its own for each later launch.
  void on_second_launch(std::function<void()> handler);

  // The socket's file, or empty for an abstract socket.
  const std::string& socket_path() const { return path_; }

 private:
  std::string name_;  // the abstract name when path_ is empty
  std::string path_;
  int listen_fd_ = -1;
  bool owns_path_ = false;
  std::function<void()> handler_;
  struct Listener;
  std::unique_ptr<Listener> listener_;
};

}  // namespace corvane::platform::linux_impl
