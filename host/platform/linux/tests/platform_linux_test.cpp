/*
 * Tests the Linux system facts, the Secret Service key store and notifications. The tests that
 * touch a session bus split on the CORVANE_SECRET_SERVICE_TEST variable. Without it, only the
 * no-bus case runs, inside a forked child whose environment changes cannot reach the other tests.
 * With it, the fixture tests run against the private secrets daemon and expect items to be kept,
 * never replaced, and told apart by service and account.
 */
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/encoding.h"
#include "platform/linux/key_store_secret.h"
#include "platform/linux/system_linux.h"

namespace corvane::platform::linux_impl {
namespace {

// Only presence counts: setting the variable to any value turns the private-daemon tests on and
// the no-bus test off.
bool with_private_secret_service() { return std::getenv("CORVANE_SECRET_SERVICE_TEST") != nullptr; }

// Runs fn in a child process (GLib and libsecret keep per-process connections)
// and answers its exit status.
int in_child_process(const std::function<int()>& fn) {
  // The child runs fn and leaves through _exit, which skips the parent's atexit handlers and the
  // test framework's teardown; the parent blocks until the child ends.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal maps to 128 plus the signal number, as shells do; for example SIGKILL (9)
  // gives 137, so any such death fails the caller's check for 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The name joins the prefix with a handle from new_handle, or with "x" when none is given, to keep
// one test's items apart from another's in the shared keyring.
std::string unique_name(const std::string& prefix) {
  auto handle = new_handle();
  return prefix + "-" + handle.value_or("x");
}

TEST(LinuxSystem, FactsHaveNoProductVersionAndTheHostName) {
  std::array<char, 256> name{};
  // Passing one byte less than the buffer leaves the last byte zero, so name.data() stays
  // terminated even when the host name is cut short.
  ASSERT_EQ(::gethostname(name.data(), name.size() - 1), 0);
  const SystemFacts facts = LinuxSystem().facts();
  EXPECT_FALSE(facts.os_product_version.has_value());
  EXPECT_EQ(facts.host_name, std::string(name.data()));
  EXPECT_FALSE(facts.host_name.empty());
}

TEST(NoSessionBus, KeyStoreIsUnavailableAndNotifyFails) {
  if (with_private_secret_service()) GTEST_SKIP() << "runs without a session bus only";
  // The exit codes 1, 2 and 3 tell which check failed, because only the exit status reaches the
  // parent.
  const int status = in_child_process([] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    SecretServiceKeyStore store;
    if (store.get("corvane-test", "account").status != KeyStoreStatus::Unavailable) return 1;
    if (store.add("corvane-test", "account", SecureBytes(32, 1)) != KeyStoreStatus::Unavailable) return 2;
    if (LinuxSystem().notify("title", "body")) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

struct SecretServiceStore : ::testing::Test {
  void SetUp() override {
    if (!with_private_secret_service()) GTEST_SKIP() << "needs the private secrets daemon (with_private_keyring.sh)";
  }
};

TEST_F(SecretServiceStore, ItemIsAddedOnceAndReadBackByteForByte) {
  SecretServiceKeyStore store;
  const std::string service = unique_name("corvane-test");
  EXPECT_EQ(store.get(service, "storage").status, KeyStoreStatus::NotFound);

  SecureBytes key(32);
  // The cast wraps i * 37 modulo 256 so the bytes spread across the range. Bytes 5 and 6 are then
  // forced to 0 and 0xFF, so a read-back that stopped at a zero byte or altered high bytes would
  // not match.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37);  // 0x00, 0xff, ...
  key[5] = 0;
  key[6] = 0xFF;
  // A newly created item answers Found; there is no separate status for a created item.
  ASSERT_EQ(store.add(service, "storage", key), KeyStoreStatus::Found);
  const auto found = store.get(service, "storage");
  ASSERT_EQ(found.status, KeyStoreStatus::Found);
  EXPECT_EQ(found.data, key);

  // Never replaced: a second add leaves the first item's data in place.
  EXPECT_EQ(store.add(service, "storage", SecureBytes(32, 9)), KeyStoreStatus::AlreadyExists);
  EXPECT_EQ(store.get(service, "storage").data, key);
  // Items are told apart by service and account.
  EXPECT_EQ(store.get(service, "other-account").status, KeyStoreStatus::NotFound);
  EXPECT_EQ(store.get(service + "-other", "storage").status, KeyStoreStatus::NotFound);
}

TEST_F(SecretServiceStore, DuplicateItemsFromARaceSettleOnTheFirst) {
  SecretServiceKeyStore store;
  const std::string service = unique_name("corvane-race");
  const SecureBytes first(32, 0x11);
  ASSERT_EQ(store.add(service, "storage", first), KeyStoreStatus::Found);

  // Another process's item with the same attributes, made after ours.
  const SecretSchema schema = {"org.freedesktop.Secret.Generic", SECRET_SCHEMA_DONT_MATCH_NAME,
                               {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {nullptr, {}}}};
  GError* error = nullptr;
  // The test opens its own connection and asserts each libsecret step, so a missing daemon fails
  // here and not at the store's lookup.
  SecretService* connection = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  ASSERT_NE(connection, nullptr);
  SecretCollection* collection = secret_collection_for_alias_sync(connection, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GHashTable* attrs = secret_attributes_build(&schema, "service", service.c_str(), "account", "storage", nullptr);
  const std::string second(32, '\x22');
  SecretValue* value = secret_value_new(second.data(), static_cast<gssize>(second.size()), "application/octet-stream");
  SecretItem* item = secret_item_create_sync(collection, &schema, attrs, "dup", value, SECRET_ITEM_CREATE_NONE,
                                             nullptr, &error);
  ASSERT_NE(item, nullptr);
  secret_value_unref(value);
  g_hash_table_unref(attrs);

  // With two items matching service and account, get must still answer the first item's bytes,
  // each 0x11, and not the 0x22 copy.
  const auto found = store.get(service, "storage");
  ASSERT_EQ(found.status, KeyStoreStatus::Found);
  EXPECT_EQ(found.data, first);
  g_object_unref(item);
  g_object_unref(collection);
  g_object_unref(connection);
}

// This test runs only under the fixture's private daemon, where it expects no notification service
// on the bus.
TEST_F(SecretServiceStore, NotifyWithoutANotificationServiceIsFalse) {
  EXPECT_FALSE(LinuxSystem().notify("Corvane", "body"));
}

}  // namespace
}  // namespace corvane::platform::linux_impl
