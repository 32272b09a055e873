// The desktop facilities that need no window: single instance and the saved
// window state.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/encoding.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/window_state.h"

namespace corvane::platform::linux_impl {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("corvane-desktop-test-" + *new_handle());
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

void touch(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

// One file holds geometry for each label, so saving "other" must not disturb "main"; a missing
// file and a damaged file both load as nothing.
TEST(WindowState, RoundTripsPerLabelAndIgnoresDamage) {
  TempDir dir;
  const fs::path file = window_state_file(dir.path);
  EXPECT_FALSE(load_window_geometry(file, "main"));

  const WindowGeometry saved{1500, 1000, 40, 60, true};
  ASSERT_TRUE(save_window_geometry(file, "main", saved));
  ASSERT_TRUE(save_window_geometry(file, "other", WindowGeometry{}));
  EXPECT_EQ(load_window_geometry(file, "main"), saved);

  // A size below the minimum is raised to it.
  ASSERT_TRUE(save_window_geometry(file, "main", WindowGeometry{800, 600, std::nullopt, std::nullopt, false}));
  const auto raised = load_window_geometry(file, "main");
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->width, kMinimumWidth);
  EXPECT_EQ(raised->height, kMinimumHeight);
  EXPECT_FALSE(raised->x);

  touch(file, "{not json");
  EXPECT_FALSE(load_window_geometry(file, "main"));
}

bool wait_until(const std::atomic<int>& value, int wanted) {
  // Polls every 10 ms up to 500 times, about 5 s, which outlasts the 2 s the listener may spend
  // reading an idle client.
  for (int i = 0; i < 500 && value < wanted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return value >= wanted;
}

TEST(SingleInstance, SecondLaunchTellsTheFirstAndGivesWay) {
  TempDir runtime;
  // Mode 0700, so private_folder accepts the folder.
  fs::permissions(runtime.path, fs::perms::owner_all, fs::perm_options::replace);
  // Runs once with the private folder, which gives a socket file, and once with an empty folder,
  // which private_folder rejects, so the abstract socket is used.
  for (const std::optional<std::string>& folder : {std::optional<std::string>(runtime.path.string()),
                                                  std::optional<std::string>("")}) {
    const std::string key = "test-" + *new_handle();
    SingleInstance first(key, folder);
    ASSERT_TRUE(first.acquire());
    EXPECT_EQ(first.socket_path().empty(), folder->empty());
    std::atomic<int> forwarded{0};
    first.on_second_launch([&] { ++forwarded; });

    SingleInstance second(key, folder);
    EXPECT_FALSE(second.acquire());
    EXPECT_TRUE(wait_until(forwarded, 1));

    // A different key hashes to a different name, so this instance gets a socket of its own.
    SingleInstance elsewhere("other-" + key, folder);
    EXPECT_TRUE(elsewhere.acquire());
  }
}

TEST(SingleInstance, TheSocketLivesOnlyInAPrivateRuntimeFolder) {
  TempDir runtime;
  fs::permissions(runtime.path, fs::perms::owner_all, fs::perm_options::replace);
  SingleInstance in_private("test-" + *new_handle(), runtime.path.string());
  ASSERT_TRUE(in_private.acquire());
  ASSERT_FALSE(in_private.socket_path().empty());
  EXPECT_TRUE(fs::is_socket(in_private.socket_path()));
  EXPECT_EQ(in_private.socket_path().find(runtime.path.string()), 0u);

  // A folder others may enter is no place for it: the abstract socket is used.
  TempDir shared;
  // Mode 0711: execute for group and others is enough for private_folder to refuse the folder. The
  // constructor alone makes that choice, so no acquire is needed.
  fs::permissions(shared.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::replace);
  SingleInstance in_shared("test-" + *new_handle(), shared.path.string());
  EXPECT_TRUE(in_shared.socket_path().empty());
}

TEST(SingleInstance, ASocketLeftByAnEndedProcessIsTakenOver) {
  TempDir runtime;
  fs::permissions(runtime.path, fs::perms::owner_all, fs::perm_options::replace);
  const std::string key = "test-" + *new_handle();
  std::string left_over;
  {
    SingleInstance ended(key, runtime.path.string());
    ASSERT_TRUE(ended.acquire());
    left_over = ended.socket_path();
    // Keep the file as a crash would: a hard link survives the clean-up.
    fs::create_hard_link(left_over, left_over + ".kept");
  }
  // Putting the link back recreates a socket file with no listener. next's bind fails with
  // EADDRINUSE and its connect is refused, so it removes the file and binds on the second try.
  fs::rename(left_over + ".kept", left_over);
  ASSERT_TRUE(fs::exists(left_over));
  SingleInstance next(key, runtime.path.string());
  EXPECT_TRUE(next.acquire());
  std::atomic<int> forwarded{0};
  next.on_second_launch([&] { ++forwarded; });
  // A launch after the takeover must still reach the new holder.
  SingleInstance later(key, runtime.path.string());
  EXPECT_FALSE(later.acquire());
  EXPECT_TRUE(wait_until(forwarded, 1));
}

TEST(SingleInstance, AnIdleClientCannotHoldUpActivation) {
  TempDir runtime;
  fs::permissions(runtime.path, fs::perms::owner_all, fs::perm_options::replace);
  const std::string key = "test-" + *new_handle();
  SingleInstance first(key, runtime.path.string());
  ASSERT_TRUE(first.acquire());
  std::atomic<int> forwarded{0};
  first.on_second_launch([&] { ++forwarded; });

  // Connects and never says anything.
  const int idle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path is shorter than sun_path and addr starts zeroed, so the copied path stays terminated.
  std::strncpy(addr.sun_path, first.socket_path().c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::connect(idle, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);

  SingleInstance second(key, runtime.path.string());
  // The listener thread is stuck reading the idle client, but this connection waits in the backlog
  // and is served once that read times out.
  EXPECT_FALSE(second.acquire());
  EXPECT_TRUE(wait_until(forwarded, 1)) << "the launch after an idle client was not handled";
  ::close(idle);
}

}  // namespace
}  // namespace corvane::platform::linux_impl
