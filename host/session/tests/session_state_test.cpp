/*
 * Tests SessionState and its bridge commands against real sealed files in a temporary data
 * directory with a FakeKeyStore. restart rebuilds storage, state and registry over the same
 * directory, so a test can check what the file alone brings back. plaintext opens the sealed file
 * to compare its exact JSON. The cases cover command answers, key, value and store limits, the
 * file following each change, damaged files reading as empty, failed writes, a refusing key store
 * or missing data directory, clear hooks and concurrent sets.
 */
#include "session/session_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "bridge/dispatcher.h"
#include "platform/test/fake_platform.h"
#include "storage/tests/test_support.h"

namespace corvane::session {
namespace {

namespace fs = std::filesystem;
using bridge::Answer;
using bridge::ErrorCode;
using platform::test::FakeKeyStore;
using storage::test::numbered;
using storage::test::read_bytes;
using storage::test::TempDir;
using storage::test::write_bytes;

// Members initialise in declaration order: home and key_store must exist before new_storage runs,
// and storage before state.
struct SessionTest : ::testing::Test {
  TempDir home;
  std::shared_ptr<FakeKeyStore> key_store = std::make_shared<FakeKeyStore>();
  std::shared_ptr<storage::Storage> storage = new_storage();
  std::unique_ptr<SessionState> state = std::make_unique<SessionState>(storage);
  bridge::Registry registry;

  void SetUp() override { register_session_commands(registry, *state); }

  std::shared_ptr<storage::Storage> new_storage() {
    return std::make_shared<storage::Storage>(key_store, storage::Environment{home.path().string(), std::nullopt});
  }
  // A new run of the application: new storage, new state, same data directory.
  void restart() {
    // The registry is replaced first because its commands capture the old state by reference, and
    // that state is destroyed when state is reassigned.
    registry = bridge::Registry();
    storage = new_storage();
    state = std::make_unique<SessionState>(storage);
    register_session_commands(registry, *state);
  }
  fs::path file() const { return *storage->sealed_path(storage::SealedKind::Session); }
  std::string plaintext() {
    auto opened = storage->read_and_open(file(), storage::SealedKind::Session);
    if (!opened || opened->status != storage::OpenStatus::Opened) return "<none>";
    return {opened->plaintext.begin(), opened->plaintext.end()};
  }
  Answer call(const std::string& name, const bridge::Json& args) {
    // Goes through a Dispatcher, so argument checking and answer encoding are part of each test.
    return bridge::Dispatcher(registry).dispatch(bridge::Call{name, args.dump(), {}}, nullptr);
  }
  std::optional<std::string> value(const std::string& key) {
    auto got = state->get(key);
    // get itself must succeed, and nullopt then means the key is absent.
    EXPECT_TRUE(got.has_value());
    if (!got || !*got) return std::nullopt;
    return (*got)->str();
  }
};

bool failed_with(const Result<void>& result, ErrorCode code) { return !result && result.error().is(code); }

TEST_F(SessionTest, CommandsAnswerTheirResultsThroughTheBridge) {
  EXPECT_EQ(call("session_get", {{"key", "sb-auth"}}).body, "null") << "never set, no file";
  EXPECT_EQ(call("session_get", {{"key", ""}}).body, "null") << "any key may be looked up";
  EXPECT_EQ(call("session_set", {{"key", "sb-auth"}, {"value", "{\"token\":\"t\"}"}}).body, "null");
  const Answer got = call("session_get", {{"key", "sb-auth"}});
  EXPECT_EQ(got.kind, Answer::Kind::Json);
  // The stored text comes back as one JSON string with its quotes escaped.
  EXPECT_EQ(got.body, R"("{\"token\":\"t\"}")");
  const Answer refused = call("session_set", {{"key", "bad\tkey"}, {"value", "v"}});
  EXPECT_EQ(refused.kind, Answer::Kind::CommandFailed);
  // The tab makes check_key refuse the key, and the error code arrives as a JSON string body.
  EXPECT_EQ(refused.body, "\"NOT_ALLOWED\"");

  // A missing argument never reaches the store.
  const Answer missing = call("session_set", {{"key", "other"}});
  EXPECT_EQ(missing.kind, Answer::Kind::Rejected);
  EXPECT_EQ(call("session_get", {{"key", "other"}}).body, "null");

  EXPECT_EQ(call("session_remove", {{"key", "sb-auth"}}).body, "null");
  EXPECT_EQ(call("session_remove", {{"key", "sb-auth"}}).body, "null") << "removing twice is fine";
  EXPECT_EQ(call("session_clear", bridge::Json::object()).body, "null");
}

TEST_F(SessionTest, KeyAndValueLimits) {
  struct Case {
    const char* what;
    std::string key;
    std::size_t value_bytes;
    bool accepted;
  };
  std::string two_byte_key;
  // 128 copies of U+00E9 at two bytes each make exactly 256 bytes.
  for (int i = 0; i < 128; ++i) two_byte_key += "\xc3\xa9";
  const std::vector<Case> cases = {
      {"key of 256 bytes", std::string(256, 'k'), 1, true},
      {"key of 257 bytes", std::string(257, 'k'), 1, false},
      {"key of 256 bytes in two-byte characters", two_byte_key, 1, true},
      {"key of 258 bytes in two-byte characters", two_byte_key + "\xc3\xa9", 1, false},
      {"empty key", "", 1, false},
      {"key with a tab", "a\tb", 1, false},
      {"key with a line feed", "a\nb", 1, false},
      {"key with DEL", "a\x7f", 1, false},
      {"key with U+0085", "a\xc2\x85", 1, false},
      {"key with U+009F", "a\xc2\x9f", 1, false},
      {"key with U+00A0", "a\xc2\xa0", 1, true},
      {"key with a space and symbols", " k:/?#[]@!$&'()*+,;=", 1, true},
      {"key that is not UTF-8", "a\xff", 1, false},
      {"empty value", "empty", 0, true},
      {"value of 256 KiB", "big", 262144, true},
      {"value of 256 KiB + 1", "too-big", 262145, false},
  };
  for (const auto& c : cases) {
    const std::string stored_value(c.value_bytes, 'v');
    const auto before = plaintext();
    const auto result = state->set(c.key, stored_value);
    if (c.accepted) {
      EXPECT_TRUE(result.has_value()) << c.what;
      EXPECT_EQ(value(c.key), stored_value) << c.what;
    } else {
      EXPECT_TRUE(failed_with(result, ErrorCode::NotAllowed)) << c.what;
      EXPECT_EQ(value(c.key), std::nullopt) << c.what;
      EXPECT_EQ(plaintext(), before) << c.what;
    }
  }
}

TEST_F(SessionTest, StoreOverOneMebibyteIsRefusedAndTheOldValueStaysReadable) {
  const std::string full(262144, 'x');
  for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(state->set(key, full).has_value());
  // 4 one-byte keys + 3 * 262 144 + 262 140 = 1 048 576 exactly.
  const std::string last(262140, 'y');
  ASSERT_TRUE(state->set("d", last).has_value());
  const auto file_before = read_bytes(file());

  // 1 048 576 - 262 140 + 262 141 = 1 048 577, one byte over the limit.
  EXPECT_TRUE(failed_with(state->set("d", last + "y"), ErrorCode::NotAllowed)) << "1 048 577 bytes";
  EXPECT_TRUE(failed_with(state->set("e", ""), ErrorCode::NotAllowed)) << "a new key adds its bytes";
  EXPECT_EQ(value("d"), last);
  EXPECT_EQ(value("e"), std::nullopt);
  // Both refusals come from the limit check, which returns before any write.
  EXPECT_EQ(read_bytes(file()), file_before) << "the file was not rewritten";

  // Replacing with a value of the same size stays within the limit.
  EXPECT_TRUE(state->set("d", std::string(262140, 'z')).has_value());
  // restart reads the values back from the file alone.
  restart();
  EXPECT_EQ(value("d"), std::string(262140, 'z'));
  EXPECT_EQ(value("a"), full);
}

TEST_F(SessionTest, FileHoldsTheCompactStoreAndFollowsEveryChange) {
  EXPECT_FALSE(fs::exists(file()));
  ASSERT_TRUE(state->set("b", "line\nbreak").has_value());
  ASSERT_TRUE(state->set("a", "1").has_value());
  // Members follow key order, not the order of the sets, and the line feed is escaped.
  EXPECT_EQ(plaintext(), R"({"a":"1","b":"line\nbreak"})");

  restart();
  EXPECT_EQ(value("b"), "line\nbreak");
  const auto before_remove = read_bytes(file());
  ASSERT_TRUE(state->remove("missing").has_value());
  // remove returns before writing when the key is absent.
  EXPECT_EQ(read_bytes(file()), before_remove) << "nothing removed, nothing written";
  ASSERT_TRUE(state->remove("a").has_value());
  EXPECT_EQ(plaintext(), R"({"b":"line\nbreak"})");
  ASSERT_TRUE(state->remove("b").has_value());
  EXPECT_FALSE(fs::exists(file())) << "removing the last key deletes the file";
  restart();
  EXPECT_EQ(value("b"), std::nullopt);
}

TEST_F(SessionTest, DamagedForeignOrMalformedFilesReadAsAnEmptyStore) {
  ASSERT_TRUE(state->set("k", "v").has_value());
  const auto good = read_bytes(file());

  // Another user's session file: sealed under another storage key.
  TempDir other_home;
  storage::Storage other(std::make_shared<FakeKeyStore>(), {other_home.path().string(), std::nullopt});
  SecureBytes other_plain = to_secure_bytes(R"({"k":"theirs"})");
  const fs::path other_file = *other.sealed_path(storage::SealedKind::Session);
  ASSERT_TRUE(other.seal_and_write(other_file, other_plain, storage::SealedKind::Session).has_value());

  // Seals arbitrary text into the session file's place under the given kind, without going through
  // serialize.
  auto sealed_here = [&](std::string_view text, storage::SealedKind kind) {
    SecureBytes bytes = to_secure_bytes(text);
    EXPECT_TRUE(storage->seal_and_write(file(), bytes, kind).has_value());
  };
  // Each case leaves a file that exists but must not yield a store: a flipped bit, a foreign key,
  // the wrong sealed kind, or a plaintext that parse refuses.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"changed last byte", [&] { auto b = good; b.back() ^= 1; write_bytes(file(), b); }},
      {"another user's file", [&] { fs::copy_file(other_file, file(), fs::copy_options::overwrite_existing); }},
      {"connection record label", [&] { sealed_here(R"({"k":"v"})", storage::SealedKind::Connection); }},
      {"not JSON", [&] { sealed_here("k=v", storage::SealedKind::Session); }},
      {"a list", [&] { sealed_here(R"(["k","v"])", storage::SealedKind::Session); }},
      {"a number value", [&] { sealed_here(R"({"k":"v","n":1})", storage::SealedKind::Session); }},
  };
  for (const auto& [what, damage] : cases) {
    damage();
    const auto damaged = read_bytes(file());
    // restart forces a fresh load from the damaged file.
    restart();
    auto got = state->get("k");
    ASSERT_TRUE(got.has_value()) << what << ": never an error";
    EXPECT_FALSE(got->has_value()) << what;
    EXPECT_EQ(read_bytes(file()), damaged) << what << ": left in place, not renamed";
  }
  // The next write replaces it.
  ASSERT_TRUE(state->set("k", "fresh").has_value());
  EXPECT_EQ(plaintext(), R"({"k":"fresh"})");
}

TEST_F(SessionTest, FailedWritesLeaveMemoryAndFileInAgreement) {
  ASSERT_TRUE(state->set("kept", "old").has_value());
  // Something in the file's place that cannot be replaced or deleted.
  fs::remove(file());
  // The file's place becomes a non-empty directory, so sealing over it and deleting it both fail
  // with IO.
  write_bytes(file() / "blocker", {1});

  // The replaced value is put back after the failed write.
  EXPECT_TRUE(failed_with(state->set("kept", "new"), ErrorCode::Io));
  EXPECT_EQ(value("kept"), "old");
  // The new key is taken out again after the failed write, leaving nothing to read.
  EXPECT_TRUE(failed_with(state->set("added", "x"), ErrorCode::Io));
  EXPECT_EQ(value("added"), std::nullopt);
  // A failed removal still forgets the key.
  EXPECT_TRUE(failed_with(state->remove("kept"), ErrorCode::Io));
  EXPECT_EQ(value("kept"), std::nullopt);
  // No hooks are registered here, so the failure comes from deleting the file's place.
  EXPECT_TRUE(failed_with(state->clear(), ErrorCode::Io));
}

TEST_F(SessionTest, RefusedKeyStoreIsIoAndChangesNothing) {
  key_store->set_behaviour(FakeKeyStore::Behaviour::Refuse);
  // With no file yet, get answers an empty store. The set then fails with IO and creates no file,
  // and get_calls counts a single request over both calls.
  EXPECT_EQ(value("k"), std::nullopt);
  EXPECT_TRUE(failed_with(state->set("k", "v"), ErrorCode::Io));
  EXPECT_EQ(value("k"), std::nullopt);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(key_store->get_calls(), 1);
}

TEST_F(SessionTest, NoDataDirectoryIsIo) {
  storage::Storage nowhere(key_store, {std::nullopt, std::nullopt});
  // The no-op deleter leaves nowhere, a local, to its own scope.
  SessionState homeless(std::shared_ptr<storage::Storage>(&nowhere, [](storage::Storage*) {}));
  // With no data directory sealed_path fails, so load answers IO on every call.
  auto got = homeless.get("k");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is(ErrorCode::Io));
  EXPECT_TRUE(failed_with(homeless.set("k", "v"), ErrorCode::Io));
}

TEST_F(SessionTest, ClearRunsLaterRegisteredHooksInOrderThenEmptiesTheStore) {
  ASSERT_TRUE(state->set("sb-auth", "token").has_value());
  std::vector<std::string> ran;
  // Registered after the state exists, as the upload and preview modules do.
  state->add_clear_hook([&]() -> Result<void> {
    ran.push_back("uploads");
    // Hooks run with no session lock held: the store is still readable here.
    auto still = state->get("sb-auth");
    if (!still || !*still) ran.push_back("session already gone");
    return {};
  });
  state->add_clear_hook([&]() -> Result<void> {
    ran.push_back("previews");
    // The second hook fails, yet the third must still run and the store must still be cleared.
    return bridge::fail(ErrorCode::Io);
  });
  state->add_clear_hook([&]() -> Result<void> {
    ran.push_back("after a failure");
    return {};
  });

  const Answer answer = call("session_clear", bridge::Json::object());
  EXPECT_EQ(answer.body, "\"IO\"") << "the hook's failure is reported";
  EXPECT_EQ(ran, (std::vector<std::string>{"uploads", "previews", "after a failure"}));
  EXPECT_EQ(value("sb-auth"), std::nullopt) << "cleared all the same";
  EXPECT_FALSE(fs::exists(file()));
  // A fresh load after the restart finds no file.
  restart();
  EXPECT_EQ(value("sb-auth"), std::nullopt);
}

TEST_F(SessionTest, ClearAtStartDeletesTheFileWithoutOpeningIt) {
  ASSERT_TRUE(state->set("k", "v").has_value());
  // Swapped before restart so the new storage takes a refusing key store; clear never loads, so
  // get_calls stays 0.
  key_store = std::make_shared<FakeKeyStore>(FakeKeyStore::Behaviour::Refuse);
  restart();
  ASSERT_TRUE(state->clear().has_value());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(key_store->get_calls(), 0) << "no key-store prompt just to sign out";
}

TEST_F(SessionTest, ConcurrentSetsAreAllKept) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads set ten distinct keys each. The state's lock serializes the sets, and each set
    // rewrites the whole file.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(state->set(numbered(numbered("k", t) + "-", i), std::to_string(i)).has_value());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  restart();
  // After a restart the last key of every thread is in the file, so no write dropped another
  // thread's keys.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(value(numbered("k", t) + "-9"), "9");
}

}  // namespace
}  // namespace corvane::session
