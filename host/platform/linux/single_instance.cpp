/*
 * Lets one process per key own a Unix stream socket and lets later launches signal it. The
 * constructor picks the address from a hash of the key: a socket file in a private runtime folder
 * when there is one and the path fits, or else an abstract name. acquire binds and listens, or it
 * tells the holder and answers false. on_second_launch starts a thread that serves clients one at
 * a time, checks each client's user and message, and calls the handler. The destructor stops that
 * thread before it closes the socket and removes the file.
 */
#include "platform/linux/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/encoding.h"
#include "common/posix_file.h"

namespace corvane::platform::linux_impl {
namespace {

constexpr char kActivate[] = "activate\n";

struct Address {
  sockaddr_un addr{};
  socklen_t length = 0;
};

Address make_address(const std::string& path, const std::string& abstract_name) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  if (!path.empty()) {
    // No bounds check here: the constructor keeps only a path shorter than sun_path, which leaves
    // room for the terminating zero counted in length.
    std::memcpy(a.addr.sun_path, path.data(), path.size());
    a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  } else {
    a.addr.sun_path[0] = '\0';  // abstract namespace: no file, gone with the process
    // The name is cut to fit after the leading zero byte, and the length counts no terminator.
    const std::size_t n = std::min(abstract_name.size(), sizeof(a.addr.sun_path) - 1);
    std::memcpy(a.addr.sun_path + 1, abstract_name.data(), n);
    a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  }
  return a;
}

// A runtime folder that only this user can enter.
bool private_folder(const std::string& folder) {
  struct stat st{};
  // The folder must be absolute, be a directory, belong to this user and have no group or other
  // permission bits: mode 0700 passes and 0711 fails.
  return !folder.empty() && folder.front() == '/' && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  // An error while reading the peer's credentials counts as another user.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // Example: 2000 ms gives 2 s and 0 µs, while 1500 ms would give 1 s and 500000 µs.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

enum class Told { Yes, NoOneListens, Stranger };

Told tell_running(const Address& address) {
  // Any failure to create the socket, connect or write answers NoOneListens, and acquire may then
  // treat the socket file as left over.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Told::NoOneListens;
  set_timeouts(fd.get(), SingleInstance::kReadTimeout);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0) {
    return Told::NoOneListens;
  }
  if (!peer_is_this_user(fd.get())) return Told::Stranger;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(kActivate);
  // Sends the message without its terminating zero.
  return write_all(fd.get(), {bytes, sizeof(kActivate) - 1}) ? Told::Yes : Told::NoOneListens;
}

}  // namespace

struct SingleInstance::Listener {
  std::atomic<bool> stop{false};
  std::thread thread;
};

SingleInstance::SingleInstance(const std::string& key, std::optional<std::string> runtime_directory) {
  // The first 32 hex digits of the hash name the socket, so a key of any length fits. The abstract
  // name also carries the user id, which the file name leaves out.
  const std::string id = sha256_hex(as_bytes(key)).substr(0, 32);
  name_ = "corvane-" + std::to_string(::getuid()) + "-" + id;
  if (!runtime_directory) {
    const char* env = std::getenv("XDG_RUNTIME_DIR");
    if (env != nullptr) runtime_directory = env;
  }
  if (runtime_directory && private_folder(*runtime_directory)) {
    std::string path = *runtime_directory + "/corvane-" + id + ".sock";
    // A path too long for sun_path leaves path_ empty, so the abstract name is used instead.
    if (path.size() < sizeof(sockaddr_un::sun_path)) path_ = std::move(path);
  }
}

SingleInstance::~SingleInstance() {
  if (listener_) {
    listener_->stop = true;
    // Shutting the socket down makes the blocked accept4 fail, so the loop sees stop and the join
    // can finish.
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (listener_->thread.joinable()) listener_->thread.join();
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  // Only the process that bound the file removes it, so a second launch never deletes the first
  // one's socket.
  if (owns_path_) ::unlink(path_.c_str());
}

bool SingleInstance::acquire() {
  const Address address = make_address(path_, name_);
  // At most two tries; the second one follows the removal of a stale socket file.
  for (int attempt = 0; attempt < 2; ++attempt) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return true;  // no sockets: run unguarded rather than not at all
    if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0 &&
        ::listen(listen_fd_, 8) == 0) {
      owns_path_ = !path_.empty();
      return true;
    }
    const int bind_error = errno;
    ::close(listen_fd_);
    listen_fd_ = -1;
    switch (tell_running(address)) {
      case Told::Yes:
        return false;
      case Told::Stranger:
        // Another user holds the name (possible only for the abstract one):
        // never hand it the launch; run on unguarded.
        return true;
      case Told::NoOneListens:
        // A socket file left by a process that ended: remove it and try again.
        if (path_.empty() || bind_error != EADDRINUSE || ::unlink(path_.c_str()) != 0) return true;
        break;
    }
  }
  return true;
}

void SingleInstance::on_second_launch(std::function<void()> handler) {
  handler_ = std::move(handler);
  // Without a listening socket there is nothing to accept, and a second call only replaces the
  // handler.
  if (listen_fd_ < 0 || listener_) return;
  listener_ = std::make_unique<Listener>();
  listener_->thread = std::thread([this] {
    while (!listener_->stop) {
      UniqueFd client(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() < 0) {
        // While not stopping, an accept failure is simply retried.
        if (listener_->stop) break;
        continue;
      }
      if (!peer_is_this_user(client.get())) continue;
      // Clients are served one at a time, so one that says nothing holds up the next for at most
      // kReadTimeout (2 s) before its read fails.
      set_timeouts(client.get(), kReadTimeout);
      char buffer[16] = {};
      const ssize_t n = ::read(client.get(), buffer, sizeof(buffer) - 1);
      // Only a message that starts with "activate\n" calls the handler; other text or an empty
      // read is ignored.
      if (n > 0 && std::strncmp(buffer, kActivate, sizeof(kActivate) - 1) == 0 && handler_) handler_();
    }
  });
}

}  // namespace corvane::platform::linux_impl
