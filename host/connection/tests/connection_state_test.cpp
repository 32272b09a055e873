#include "connection/connection_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bridge/dispatcher.h"
#include "common/encoding.h"
#include "connection/code_file.h"
#include "connection/tests/test_support.h"
#include "platform/test/fake_platform.h"

namespace corvane::connection {
namespace {

namespace fs = std::filesystem;
using bridge::Answer;
using bridge::ErrorCode;
using platform::test::FakeKeyStore;
using test::TempDir;

const std::string kUrl = "https://abcdefghijklmnopqrst.supabase.co";
const std::string kKey = "sb_publishable_key-1";

std::string code_for(const std::string& url, const std::string& key) {
  const std::string json = R"({"v":1,"backendUrl":")" + url + R"(","publishableKey":")" + key + R"(","secret":")" +
                           base64url_encode(std::vector<std::uint8_t>(32, 3)) + "\"}";
  return "CRVC1-" + base64url_encode(as_bytes(json));
}

struct ConnectionTest : ::testing::Test {
  TempDir home;
  TempDir machine_root;
  std::shared_ptr<FakeKeyStore> key_store = std::make_shared<FakeKeyStore>();
  std::unique_ptr<storage::Storage> storage = make_storage();
  std::unique_ptr<ConnectionState> state = std::make_unique<ConnectionState>(*storage, machine_root.path());

  std::unique_ptr<storage::Storage> make_storage() const {
    return std::make_unique<storage::Storage>(key_store, storage::Environment{home.path().string(), std::nullopt});
  }
  // A new run of the application over the same home folder and key store.
  void restart() {
    state.reset();
    storage = make_storage();
    state = std::make_unique<ConnectionState>(*storage, machine_root.path());
  }
  fs::path record_path() const { return *storage->sealed_path(storage::SealedKind::Connection); }
  std::optional<ConnectionRecord> load() {
    auto loaded = connection_load(*state);
    EXPECT_TRUE(loaded);
    return loaded ? *loaded : std::nullopt;
  }
};

TEST_F(ConnectionTest, SaveLoadAndClear) {
  EXPECT_FALSE(load());
  ASSERT_TRUE(connection_save(*state, kUrl, kKey));
  auto loaded = load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->backend_url, kUrl);
  EXPECT_EQ(loaded->publishable_key, kKey);

  restart();
  loaded = load();
  ASSERT_TRUE(loaded) << "the record survives a restart";
  EXPECT_EQ(loaded->backend_url, kUrl);

  ASSERT_TRUE(connection_save(*state, "https://other.example:8443", "k2"));
  EXPECT_EQ(load()->backend_url, "https://other.example:8443") << "saving again replaces the record";

  EXPECT_TRUE(connection_clear(*state));
  EXPECT_FALSE(load());
  EXPECT_TRUE(connection_clear(*state)) << "clearing twice succeeds twice";
  EXPECT_FALSE(fs::exists(record_path()));
}

TEST_F(ConnectionTest, ARefusedSaveChangesNothing) {
  struct Case {
    std::string url;
    std::string key;
  };
  const Case cases[] = {
      {kUrl + "/", kKey},
      {"http://example.com", kKey},
      {"https://Example.com", kKey},
      {kUrl, std::string(513, 'k')},
      {kUrl, "sb+key"},
      {kUrl, ""},
  };
  for (const auto& c : cases) {
    const auto refused = connection_save(*state, c.url, c.key);
    ASSERT_FALSE(refused) << c.url;
    EXPECT_TRUE(refused.error().is(ErrorCode::InvalidCode));
  }
  EXPECT_FALSE(fs::exists(record_path())) << "nothing was written";

  ASSERT_TRUE(connection_save(*state, kUrl, kKey));
  const std::string before = test::read_text(record_path());
  for (const auto& c : cases) EXPECT_FALSE(connection_save(*state, c.url, c.key));
  EXPECT_EQ(test::read_text(record_path()), before);
}

TEST_F(ConnectionTest, ADamagedOrForeignRecordReadsAsNotConnected) {
  struct Case {
    std::string name;
    std::function<void(ConnectionTest&)> arrange;
  };
  const auto seal = [](ConnectionTest& t, const std::string& plaintext, storage::SealedKind kind) {
    SecureBytes bytes = to_secure_bytes(plaintext);
    ASSERT_TRUE(t.storage->seal_and_write(t.record_path(), bytes, kind));
  };
  const Case cases[] = {
      {"last byte changed",
       [](ConnectionTest& t) {
         std::string bytes = test::read_text(t.record_path());
         bytes.back() = static_cast<char>(bytes.back() ^ 0x40);
         test::write_text(t.record_path(), bytes);
       }},
      {"sealed under another storage key",
       [](ConnectionTest& t) {
         TempDir other_home;
         storage::Storage other(std::make_shared<FakeKeyStore>(), {other_home.path().string(), std::nullopt});
         SecureBytes bytes = to_secure_bytes(record_json({kUrl, kKey}));
         const fs::path other_path = *other.sealed_path(storage::SealedKind::Connection);
         ASSERT_TRUE(other.seal_and_write(other_path, bytes, storage::SealedKind::Connection));
         fs::copy_file(other_path, t.record_path(), fs::copy_options::overwrite_existing);
       }},
      {"sealed as a session file",
       [&](ConnectionTest& t) { seal(t, record_json({kUrl, kKey}), storage::SealedKind::Session); }},
      {"version 2",
       [&](ConnectionTest& t) {
         seal(t, R"({"v":2,"backendUrl":")" + kUrl + R"(","publishableKey":"k"})", storage::SealedKind::Connection);
       }},
      {"address with a path",
       [&](ConnectionTest& t) {
         seal(t, R"({"v":1,"backendUrl":")" + kUrl + R"(/x","publishableKey":"k"})", storage::SealedKind::Connection);
       }},
      {"not JSON", [&](ConnectionTest& t) { seal(t, "connected", storage::SealedKind::Connection); }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(connection_save(*state, kUrl, kKey));
    c.arrange(*this);
    auto loaded = connection_load(*state);
    ASSERT_TRUE(loaded) << c.name << ": not an error";
    EXPECT_FALSE(*loaded) << c.name;
    EXPECT_TRUE(fs::exists(record_path())) << c.name << ": left for the next save to replace";
  }
}

TEST_F(ConnectionTest, StorageFailuresAreIo) {
  key_store->set_behaviour(FakeKeyStore::Behaviour::Refuse);
  restart();
  EXPECT_TRUE(connection_save(*state, kUrl, kKey).error().is(ErrorCode::Io));
  EXPECT_FALSE(fs::exists(record_path()));

  storage::Storage homeless(key_store, {"relative", std::nullopt});
  ConnectionState nowhere(homeless, machine_root.path());
  EXPECT_TRUE(connection_save(nowhere, kUrl, kKey).error().is(ErrorCode::Io));
  EXPECT_TRUE(connection_load(nowhere).error().is(ErrorCode::Io));
  EXPECT_TRUE(connection_clear(nowhere).error().is(ErrorCode::Io));
  EXPECT_TRUE(connection_code_file(nowhere).error().is(ErrorCode::Io));
}

struct ConnectionCommandsTest : ConnectionTest {
  bridge::Registry registry;
  void SetUp() override { register_connection_commands(registry, *state); }
  Answer call(const std::string& name, const std::string& body = "{}") {
    return bridge::Dispatcher(registry).dispatch(bridge::Call{name, body, {}}, nullptr);
  }
};

TEST_F(ConnectionCommandsTest, AnswersThroughTheBridge) {
  const std::string code = code_for(kUrl, kKey);
  const Answer parsed = call("connection_parse", bridge::Json{{"code", code}}.dump());
  ASSERT_EQ(parsed.kind, Answer::Kind::Json);
  EXPECT_EQ(bridge::Json::parse(parsed.body),
            (bridge::Json{{"backendUrl", kUrl},
                          {"publishableKey", kKey},
                          {"secret", base64url_encode(std::vector<std::uint8_t>(32, 3))}}));
  const Answer bad = call("connection_parse", bridge::Json{{"code", code + "="}}.dump());
  EXPECT_EQ(bad.kind, Answer::Kind::CommandFailed);
  EXPECT_EQ(bad.body, "\"INVALID_CODE\"");

  EXPECT_EQ(call("connection_load").body, "null");
  EXPECT_EQ(call("connection_save", bridge::Json{{"backendUrl", kUrl}}.dump()).kind, Answer::Kind::Rejected);
  EXPECT_EQ(call("connection_load").body, "null") << "an argument error stores nothing";
  EXPECT_EQ(call("connection_save", bridge::Json{{"backendUrl", kUrl + "/"}, {"publishableKey", kKey}}.dump()).body,
            "\"INVALID_CODE\"");
  EXPECT_EQ(call("connection_save", bridge::Json{{"backendUrl", kUrl}, {"publishableKey", kKey}}.dump()).body, "null");
  EXPECT_EQ(bridge::Json::parse(call("connection_load").body),
            (bridge::Json{{"backendUrl", kUrl}, {"publishableKey", kKey}}));
  EXPECT_EQ(call("connection_clear").body, "null");
  EXPECT_EQ(call("connection_load").body, "null");

  EXPECT_EQ(call("connection_code_file").body, "null") << "no file in the machine directory";
  if (::geteuid() == 0) {
    ::chmod(machine_root.path().c_str(), 0755);
    test::write_text(machine_root.path() / std::string(kCodeFileName), "\xEF\xBB\xBF" + code + "\n");
    EXPECT_EQ(bridge::Json::parse(call("connection_code_file").body), code);
  }
}

}  // namespace
}  // namespace corvane::connection
