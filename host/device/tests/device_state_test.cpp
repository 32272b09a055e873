/*
 * Exercises DeviceState over a real temporary home folder and a fake key store. It covers identity
 * stability, which messages may be signed, recovery from damaged key files, removal of leftover
 * temporary files, refusal to replace a key file that fails to read, behaviour without a storage
 * key or home, racing processes, and the bridge commands. A restart is simulated by building a
 * fresh AppRun over the same folder and key store.
 */
#include "device/device_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "bridge/dispatcher.h"
#include "common/encoding.h"
#include "platform/test/fake_platform.h"

namespace corvane::device {
namespace {

namespace fs = std::filesystem;
using bridge::ErrorCode;
using platform::test::FakeKeyStore;

// Creates a unique folder with mkdtemp and aborts if it cannot. The destructor removes the whole
// tree through the error_code overload, so a failed cleanup cannot throw out of a destructor.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the string's own buffer is passed and then
    // becomes the path.
    std::string pattern = (fs::temp_directory_path() / "corvane-device-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads the whole file; a missing file gives an empty vector because the stream simply fails.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The error_code overload makes a missing folder give an empty list instead of throwing. Sorting
// makes the order stable.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// One run of the application: its own storage-key slot and device state over
// a shared home folder and key store.
struct AppRun {
  // Members are built in declaration order, so storage exists before the DeviceState built from
  // *storage. Holding both by unique_ptr keeps the objects in place when an AppRun is moved out of
  // start().
  std::unique_ptr<storage::Storage> storage;
  std::unique_ptr<DeviceState> state;
  AppRun(std::shared_ptr<platform::KeyStore> key_store, const fs::path& home)
      : storage(std::make_unique<storage::Storage>(std::move(key_store), storage::Environment{home.string(), std::nullopt})),
        state(std::make_unique<DeviceState>(*storage)) {}
  // The optional from sealed_path is dereferenced without a check; the callers only use it for
  // runs whose home is absolute.
  fs::path key_path() const { return *storage->sealed_path(storage::SealedKind::DeviceKey); }
};

struct DeviceStateTest : ::testing::Test {
  TempDir home;
  // Shared by every AppRun in a test, so a simulated restart sees the same storage key.
  std::shared_ptr<FakeKeyStore> key_store = std::make_shared<FakeKeyStore>();
  AppRun start() const { return AppRun(key_store, home.path()); }
};

TEST_F(DeviceStateTest, TheIdentityIsStableWithinARunAndAcrossRestarts) {
  AppRun first = start();
  const auto info = device_info(*first.state);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->key_scope, "user");
  // 43 characters of unpadded base64url hold 32 bytes: 32 * 4 / 3 = 42.67, rounded up.
  ASSERT_EQ(info->public_key.size(), 43u);
  const auto public_key = base64url_decode(info->public_key);
  ASSERT_TRUE(public_key);
  EXPECT_EQ(info->device_id, sha256_hex(*public_key).substr(0, 32));

  const auto again = device_info(*first.state);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->device_id, info->device_id);

  // A second Storage and DeviceState over the same home must load the published key rather than
  // make a new one.
  AppRun restarted = start();
  const auto after_restart = device_info(*restarted.state);
  ASSERT_TRUE(after_restart);
  EXPECT_EQ(after_restart->device_id, info->device_id);
  EXPECT_EQ(after_restart->public_key, info->public_key);
}

TEST_F(DeviceStateTest, SignsOnlyTheTwoMessageKindsAndTheSignatureVerifies) {
  AppRun run = start();
  struct Case {
    std::string name;
    std::string message;
    bool signable;
  };
  const std::string login = "CRV-LOGIN-1\nalice\n0123456789abcdef0123456789abcdef\n1700000000\nnonce";
  // "CRV-LOGIN-1\n" is 12 bytes, so padding by 4096 - 12 reaches exactly 4096 bytes, and one byte
  // more is refused. The other cases show the prefix must start at byte 0, match case exactly and
  // be followed directly by a line feed.
  const Case cases[] = {
      {"sign-in", login, true},
      {"registration", "CRV-DEVREG-1\nid\nkey\n1700000000\nnonce\nproof", true},
      {"prefix and line feed only", "CRV-LOGIN-1\n", true},
      {"4096 bytes", "CRV-LOGIN-1\n" + std::string(4096 - 12, 'x'), true},
      {"4097 bytes", "CRV-LOGIN-1\n" + std::string(4097 - 12, 'x'), false},
      {"prefix without line feed", "CRV-LOGIN-1alice", false},
      {"prefix alone", "CRV-LOGIN-1", false},
      {"carriage return", "CRV-LOGIN-1\r\nalice", false},
      {"leading space", " " + login, false},
      {"lower case", "crv-login-1\nalice", false},
      {"other version", "CRV-LOGIN-2\nalice", false},
      {"empty", "", false},
      {"arbitrary", "please sign this", false},
  };
  const auto info = device_info(*run.state);
  ASSERT_TRUE(info);
  const auto public_key = *base64url_decode(info->public_key);
  for (const auto& c : cases) {
    const auto signature = device_sign(*run.state, c.message);
    ASSERT_EQ(signature.has_value(), c.signable) << c.name;
    if (!c.signable) {
      EXPECT_TRUE(signature.error().is(ErrorCode::NotAllowed)) << c.name;
      continue;
    }
    // 86 characters of unpadded base64url carry a 64-byte signature: 64 * 4 / 3 = 85.33, rounded
    // up.
    ASSERT_EQ(signature->size(), 86u) << c.name;
    const auto bytes = base64url_decode(*signature);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(verify_signature(public_key, as_bytes(c.message), *bytes)) << c.name;
  }
}

// The message is checked before the key is touched. No key file appears, and the fake key store
// counts no request for the storage key.
TEST_F(DeviceStateTest, ARefusedMessageNeverTouchesTheKey) {
  AppRun run = start();
  EXPECT_TRUE(device_sign(*run.state, "not signable").error().is(ErrorCode::NotAllowed));
  EXPECT_FALSE(fs::exists(run.key_path()));
  EXPECT_EQ(key_store->get_calls(), 0) << "the storage key is not even asked for";
}

// Each case damages the key file differently: a flipped last byte, a cut to 16 bytes, a sealed
// 31-byte plaintext, and a file sealed under another kind's label. Each time the next run must
// make a new key, set the old file aside unchanged as <name>.unreadable-<digits>, and keep the new
// key on a further restart.
TEST_F(DeviceStateTest, AnUnreadableKeyFileIsQuarantinedAndReplacedByANewKey) {
  struct Case {
    std::string name;
    std::function<void(AppRun&, const fs::path&)> damage;
  };
  const Case cases[] = {
      {"tag altered",
       [](AppRun&, const fs::path& path) {
         auto bytes = read_bytes(path);
         bytes.back() ^= 0x01;
         write_bytes(path, bytes);
       }},
      {"only magic and nonce",
       [](AppRun&, const fs::path& path) {
         auto bytes = read_bytes(path);
         bytes.resize(16);
         write_bytes(path, bytes);
       }},
      {"sealed plaintext of 31 bytes",
       [](AppRun& run, const fs::path& path) {
         SecureBytes seed(31, 7);
         ASSERT_TRUE(run.storage->seal_and_write(path, seed, storage::SealedKind::DeviceKey));
       }},
      {"sealed with the label of another kind",
       [](AppRun& run, const fs::path& path) {
         SecureBytes seed(32, 7);
         ASSERT_TRUE(run.storage->seal_and_write(path, seed, storage::SealedKind::Connection));
       }},
  };
  for (const auto& c : cases) {
    // A fresh home per case keeps quarantined files from earlier cases out of the count.
    TempDir own_home;
    AppRun first(key_store, own_home.path());
    const auto before = device_info(*first.state);
    ASSERT_TRUE(before) << c.name;
    const fs::path path = first.key_path();
    c.damage(first, path);
    const auto damaged = read_bytes(path);

    AppRun second(key_store, own_home.path());
    const auto after = device_info(*second.state);
    ASSERT_TRUE(after) << c.name;
    EXPECT_NE(after->device_id, before->device_id) << c.name;

    std::vector<std::string> quarantined;
    for (const auto& name : names_in(path.parent_path())) {
      if (name.starts_with(path.filename().string() + ".unreadable-")) quarantined.push_back(name);
    }
    ASSERT_EQ(quarantined.size(), 1u) << c.name;
    // 12 is the length of ".unreadable-", so the remainder is the suffix, which must be non-empty
    // and all digits.
    const std::string suffix = quarantined[0].substr(path.filename().string().size() + 12);
    EXPECT_FALSE(suffix.empty());
    EXPECT_EQ(suffix.find_first_not_of("0123456789"), std::string::npos) << c.name;
    EXPECT_EQ(read_bytes(path.parent_path() / quarantined[0]), damaged) << "set aside unchanged";

    AppRun third(key_store, own_home.path());
    EXPECT_EQ(device_info(*third.state)->device_id, after->device_id) << "the new key is kept";
  }
}

// A publication killed half-way leaves its temporary files behind; the next
// publication removes them, except those another live process holds locked.
TEST_F(DeviceStateTest, APublicationRemovesTheTemporaryFilesOfAKilledOne) {
  // Only files named "." + key + "." + 16 lowercase hex digits + ".tmp" count as temporaries,
  // including one nested inside another's name, and they are removed. Upper-case hex, another
  // ending, a quarantined file, and a temporary locked by someone else are all kept.
  AppRun run = start();
  const fs::path folder = run.key_path().parent_path();
  const std::string key = run.key_path().filename().string();
  const std::string hex = "0123456789abcdef";
  struct Case {
    std::string name;
    bool held_by_a_live_process;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"." + key + "." + hex + ".tmp", false, true},
      {".." + key + "." + hex + ".tmp.fedcba9876543210.tmp", false, true},
      {"." + key + ".fedcba9876543210.tmp", true, false},
      {"." + key + ".0123456789ABCDEF.tmp", false, false},
      {"." + key + "." + hex + ".tmp.notes", false, false},
      {key + ".unreadable-1700000000", false, false},
  };
  fs::create_directories(folder);
  std::vector<int> locks;
  for (const Case& c : cases) {
    write_bytes(folder / c.name, {'x'});
    if (c.held_by_a_live_process) {
      // flock locks belong to the open file description. This lock therefore conflicts with a lock
      // taken through any other open of the file, even one inside this same process.
      locks.push_back(::open((folder / c.name).c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0);
    }
  }
  // Asking for the key publishes a new key file, and the leftover temporaries are judged during
  // that publication.
  ASSERT_TRUE(run.state->key());
  EXPECT_TRUE(fs::exists(run.key_path()));
  for (const Case& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
  // The locks are released only after the checks, so the held file was locked throughout the
  // publication.
  for (int fd : locks) ::close(fd);
}

// An oversized file counts as a read failure. Every call answers IO, and the file stays
// byte-for-byte the same, with no quarantine copy and no temporary left behind.
TEST_F(DeviceStateTest, AKeyFileThatCannotBeReadIsNeverReplaced) {
  AppRun first = start();
  ASSERT_TRUE(device_info(*first.state));
  const fs::path path = first.key_path();
  // Larger than the sealed-file limit: a read failure, not an unreadable file.
  write_bytes(path, std::vector<std::uint8_t>(storage::kMaxSealedFileBytes + 1, 0x41));
  const auto before = read_bytes(path);

  AppRun second = start();
  const auto info = device_info(*second.state);
  ASSERT_FALSE(info);
  EXPECT_TRUE(info.error().is(ErrorCode::Io));
  EXPECT_TRUE(device_sign(*second.state, "CRV-LOGIN-1\nx").error().is(ErrorCode::Io));
  EXPECT_EQ(read_bytes(path), before);
  for (const auto& name : names_in(path.parent_path())) {
    EXPECT_EQ(name.find(".unreadable-"), std::string::npos) << name;
    EXPECT_FALSE(name.ends_with(".tmp")) << name;
  }
}

TEST_F(DeviceStateTest, WithoutStorageKeyOrDataDirectoryNothingIsWritten) {
  // A key store that refuses leaves no storage key, so neither call may create a key file or a
  // temporary file.
  key_store->set_behaviour(FakeKeyStore::Behaviour::Refuse);
  AppRun refused = start();
  EXPECT_TRUE(device_info(*refused.state).error().is(ErrorCode::Io));
  EXPECT_TRUE(device_sign(*refused.state, "CRV-DEVREG-1\nx").error().is(ErrorCode::Io));
  EXPECT_FALSE(fs::exists(refused.key_path()));
  const fs::path folder = refused.key_path().parent_path();
  EXPECT_TRUE(names_in(folder).empty()) << "no key file and no stray temporary file";

  // A relative home gives no usable data folder, so device_info answers IO.
  AppRun homeless(std::make_shared<FakeKeyStore>(), "relative/home");
  EXPECT_TRUE(device_info(*homeless.state).error().is(ErrorCode::Io));
}

// Several processes of the same user start at once with no key yet: exactly
// one key file is published and every process answers its identifier.
TEST_F(DeviceStateTest, RacingProcessesAgreeOnOneKey) {
  constexpr int kProcesses = 6;
  int go[2];
  // The pipe is a start gate. Each child blocks in read until the parent has closed both ends,
  // then read returns 0 at end of file. Any byte read means something unexpected wrote, and the
  // child exits with 3.
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      char byte;
      if (::read(go[0], &byte, 1) != 0) ::_exit(3);  // waits until the parent closes the pipe
      // No key store here: the storage key itself is raced for in its key file.
      AppRun run(std::make_shared<FakeKeyStore>(FakeKeyStore::Behaviour::Unavailable), home.path());
      const auto info = device_info(*run.state);
      if (!info) ::_exit(1);
      // Forked children share no memory, so each child writes its identifier to id-<i> in the
      // shared home for the parent to compare.
      std::ofstream(home.path() / ("id-" + std::to_string(i))) << info->device_id;
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  // Every child must exit with 0, meaning it got an identifier.
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // The parent loads whichever key file won the race; every child's identifier must equal it.
  AppRun parent(std::make_shared<FakeKeyStore>(FakeKeyStore::Behaviour::Unavailable), home.path());
  const auto expected = device_info(*parent.state);
  ASSERT_TRUE(expected);
  for (int i = 0; i < kProcesses; ++i) {
    std::ifstream in(home.path() / ("id-" + std::to_string(i)));
    std::string id;
    in >> id;
    EXPECT_EQ(id, expected->device_id) << "process " << i;
  }
  // Losing publications must not leave their temporary files behind.
  for (const auto& name : names_in(parent.key_path().parent_path())) {
    EXPECT_FALSE(name.ends_with(".tmp")) << "temporary files are cleaned up: " << name;
  }
}

// Base-class members (home, key_store) are built before this class's members, so start() can run
// in the initializer for run. SetUp then registers the commands over that run's state.
struct DeviceCommandsTest : DeviceStateTest {
  bridge::Registry registry;
  // The expected app_info below shows the ".LOCAL" ending removed from this host name in
  // deviceName.
  platform::test::FakeSystem system{platform::SystemFacts{std::nullopt, "Lab-07.LOCAL"}};
  AppRun run = start();
  void SetUp() override { register_device_commands(registry, *run.state, system); }
  bridge::Answer call(const std::string& name, const std::string& body) {
    return bridge::Dispatcher(registry).dispatch(bridge::Call{name, body, {}}, nullptr);
  }
};

TEST_F(DeviceCommandsTest, AnswersThroughTheBridge) {
  const auto info = call("device_info", "{}");
  ASSERT_EQ(info.kind, bridge::Answer::Kind::Json);
  const auto info_json = bridge::Json::parse(info.body);
  // device_info answers exactly three fields.
  EXPECT_EQ(info_json.size(), 3u);
  EXPECT_EQ(info_json.at("keyScope"), "user");

  const std::string message = "CRV-LOGIN-1\nbob";
  const auto signed_answer = call("device_sign", bridge::Json{{"message", message}}.dump());
  ASSERT_EQ(signed_answer.kind, bridge::Answer::Kind::Json);
  const auto signature = base64url_decode(bridge::Json::parse(signed_answer.body).get<std::string>());
  ASSERT_TRUE(signature);
  EXPECT_TRUE(verify_signature(*base64url_decode(info_json.at("devicePublicKey").get<std::string>()),
                               as_bytes(message), *signature));

  // A prefix without a line feed reaches the command and fails as NOT_ALLOWED. A missing message
  // or a non-string message is rejected by the arguments check before that.
  const auto refused = call("device_sign", R"({"message":"CRV-LOGIN-1"})");
  EXPECT_EQ(refused.kind, bridge::Answer::Kind::CommandFailed);
  EXPECT_EQ(refused.body, "\"NOT_ALLOWED\"");
  EXPECT_EQ(call("device_sign", "{}").kind, bridge::Answer::Kind::Rejected);
  EXPECT_EQ(call("device_sign", R"({"message":7})").kind, bridge::Answer::Kind::Rejected);

  const auto app = call("app_info", "{}");
  ASSERT_EQ(app.kind, bridge::Answer::Kind::Json);
  EXPECT_EQ(bridge::Json::parse(app.body),
            (bridge::Json{{"version", "1.1.0"}, {"osVersion", "macOS"}, {"deviceName", "Lab-07"},
                          {"installKind", "mac_app"}}));
}

}  // namespace
}  // namespace corvane::device
