/*
 * Keeps one process per user and key with an abstract Unix socket. acquire binds and listens when
 * it can; otherwise it connects to the holder and writes the activate line. on_second_launch
 * starts a thread that accepts each connection and calls the handler when that line arrives. The
 * destructor shuts the socket down to wake that thread before joining it.
 */
#include "app/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "common/encoding.h"

namespace corvane::app {
namespace {

constexpr char kActivate[] = "activate\n";

// The name goes after a leading zero byte and is cut to fit. The length counts only the bytes
// used, because an abstract name is not zero-terminated.
sockaddr_un abstract_address(const std::string& name, socklen_t& length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  addr.sun_path[0] = '\0';  // abstract namespace: no file, gone with the process
  const std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return addr;
}

}  // namespace

struct SingleInstance::Listener {
  std::atomic<bool> stop{false};
  std::thread thread;
};

SingleInstance::SingleInstance(const std::string& key)
    : address_("corvane-" + std::to_string(getuid()) + "-" + sha256_hex(as_bytes(key)).substr(0, 32)) {}

SingleInstance::~SingleInstance() {
  if (listener_) {
    listener_->stop = true;
    // shutdown wakes the thread blocked in accept4, which then sees stop and leaves its loop.
    if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
    if (listener_->thread.joinable()) listener_->thread.join();
  }
  if (listen_fd_ >= 0) close(listen_fd_);
}

bool SingleInstance::acquire() {
  socklen_t length = 0;
  const sockaddr_un addr = abstract_address(address_, length);
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return true;  // no sockets: run unguarded rather than not at all
  if (bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), length) == 0 && listen(listen_fd_, 4) == 0) {
    return true;
  }
  close(listen_fd_);
  listen_fd_ = -1;

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  bool told = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0) {
    told = write(fd, kActivate, sizeof(kActivate) - 1) == static_cast<ssize_t>(sizeof(kActivate) - 1);
  }
  close(fd);
  // If connecting or writing fails, this process carries on as the first, but with no listener.
  return !told;
}

void SingleInstance::on_second_launch(std::function<void()> handler) {
  handler_ = std::move(handler);
  if (listen_fd_ < 0 || listener_) return;
  listener_ = std::make_unique<Listener>();
  listener_->thread = std::thread([this] {
    while (!listener_->stop) {
      const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (listener_->stop) break;
        continue;
      }
      char buffer[16] = {};
      const ssize_t n = read(client, buffer, sizeof(buffer) - 1);
      close(client);
      if (n > 0 && std::strncmp(buffer, kActivate, sizeof(kActivate) - 1) == 0 && handler_) handler_();
    }
  });
}

}  // namespace corvane::app
