/*
 * Exercises the sealed-file storage against a temporary home folder and a fake key store, checking
 * where files go, how they round-trip and when they refuse to open. The StorageTest fixture builds
 * each Storage from the same home and the same shared fake key store, so the key store's get and
 * add counts show how often the storage key is fetched or made across writes, threads and runs.
 * Further tests cover the key file used when the key store is unavailable, including child
 * processes racing to create it. The last tests cover the file helpers: atomic replace,
 * create-only write, bounded read, removal and quarantine.
 */
#include "storage/storage.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <thread>

#include "common/posix_file.h"
#include "platform/test/fake_platform.h"
#include "storage/scrambled_names.h"
#include "storage/tests/test_support.h"

namespace corvane::storage {
namespace {

namespace fs = std::filesystem;
using platform::KeyStoreAnswer;
using platform::KeyStoreStatus;
using platform::test::FakeKeyStore;
using test::in_child_process;
using test::numbered;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

// Converts text to the SecureBytes that seal_and_write takes, so test cases can be written as
// string literals.
SecureBytes text(std::string_view value) { return to_secure_bytes(value); }
// Reverse of text, used to compare an opened plaintext with a literal.
std::string as_text(const SecureBytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Lists only file names, sorted so they compare against a fixed vector; a missing folder gives an
// empty list because the error_code overload reports into ec instead of throwing.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps only the permission bits (07777 drops the file-type bits) so results compare directly with
// 0600 or 0700; a failed stat leaves st zeroed and gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Each test gets a fresh temporary home and its own fake key store; make() wires both into a
// Storage, and the helpers below write and read through it with their expectations built in.
struct StorageTest : ::testing::Test {
  TempDir home;
  // Shared by every Storage built with make() and no argument, so several instances in one test
  // see the same key-store item and the same call counters.
  std::shared_ptr<FakeKeyStore> key_store = std::make_shared<FakeKeyStore>();

  // Home only, with no local app data, so the data directory resolves under
  // home/Library/Application Support.
  Environment env() const { return {home.path().string(), std::nullopt}; }
  // A null store means the fixture's key_store; passing another store gives a Storage an empty or
  // racing key store in the same home.
  std::unique_ptr<Storage> make(std::shared_ptr<platform::KeyStore> store = nullptr) const {
    return std::make_unique<Storage>(store ? store : key_store, env());
  }
  // Expected data directory for env(), matching the first case of the DataDirectory test.
  fs::path folder() const { return home.path() / "Library" / "Application Support" / "Corvane"; }
  // The fallback storage key file sits beside the sealed files in the data directory.
  fs::path key_file() const { return folder() / reveal(names::kStorageKeyFile).str(); }

  // Writes plaintext to the path the storage chooses for kind, and checks both that sealing
  // succeeded and that seal_and_write cleared the caller's buffer.
  fs::path write(Storage& storage, SealedKind kind, std::string_view plaintext) {
    const fs::path path = *storage.sealed_path(kind);
    SecureBytes bytes = text(plaintext);
    EXPECT_TRUE(storage.seal_and_write(path, bytes, kind).has_value());
    EXPECT_TRUE(bytes.empty()) << "the plaintext is wiped after sealing";
    return path;
  }
  // Answers Absent when read_and_open itself fails, after recording that failure, so callers can
  // compare a status without unwrapping.
  OpenStatus status_of(Storage& storage, const fs::path& path, SealedKind kind) {
    auto opened = storage.read_and_open(path, kind);
    EXPECT_TRUE(opened.has_value());
    return opened ? opened->status : OpenStatus::Absent;
  }
};

// A home is used only when it is non-empty and absolute; otherwise local app data is used, and it
// too must be absolute, else the answer is an Io error. Example: home "relative/home" with local
// "/appdata" gives the application folder directly under /appdata.
TEST(DataDirectory, ComesFromAnAbsoluteHomeOrElseLocalAppData) {
  struct Case {
    std::optional<std::string> home, local;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"/home/ana", "/appdata", "/home/ana/Library/Application Support/Corvane"},
      {"relative/home", "/appdata", "/appdata/Corvane"},
      {"", "/appdata", "/appdata/Corvane"},
      {std::nullopt, "/appdata", "/appdata/Corvane"},
      {"relative", "also-relative", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto dir = data_directory(Environment{c.home, c.local});
    if (c.expected) {
      ASSERT_TRUE(dir.has_value()) << *c.expected;
      EXPECT_EQ(dir->string(), *c.expected);
    } else {
      ASSERT_FALSE(dir.has_value());
      EXPECT_TRUE(dir.error().is(bridge::ErrorCode::Io));
    }
  }
  // The machine-wide directory does not depend on the environment.
  EXPECT_EQ(machine_directory().string(), "/Library/Application Support/Corvane");
}

// With no usable data directory there is no sealed path, and even a write to an explicit path
// elsewhere fails before anything is created there.
TEST(DataDirectory, WithoutOneEverySealedOperationIsIo) {
  auto store = std::make_shared<FakeKeyStore>();
  Storage storage(store, Environment{"not/absolute", std::nullopt});
  EXPECT_FALSE(storage.sealed_path(SealedKind::Session).has_value());
  TempDir elsewhere;
  SecureBytes bytes = text("x");
  auto written = storage.seal_and_write(elsewhere.path() / "f", bytes, SealedKind::Session);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().is(bridge::ErrorCode::Io));
  // Nothing, not even a temporary file, was made in the target folder.
  EXPECT_TRUE(files_in(elsewhere.path()).empty());
}

// Writes each kind twice and checks that the second write fully replaced the first.
TEST_F(StorageTest, SealedFilesRoundTripForEveryKindAndLeaveNoTemporaryFiles) {
  auto storage = make();
  for (const SealedKind kind : {SealedKind::Session, SealedKind::DeviceKey, SealedKind::Connection,
                                SealedKind::SetupState}) {
    const fs::path path = *storage->sealed_path(kind);
    EXPECT_EQ(path.parent_path(), folder());
    // Before any write, a missing file reads as Absent, not as an error.
    EXPECT_EQ(status_of(*storage, path, kind), OpenStatus::Absent);
    write(*storage, kind, "first");
    write(*storage, kind, "second, replacing the first");
    auto opened = storage->read_and_open(path, kind);
    ASSERT_TRUE(opened.has_value());
    ASSERT_EQ(opened->status, OpenStatus::Opened);
    EXPECT_EQ(as_text(opened->plaintext), "second, replacing the first");
    // Sealing adds a fixed 32 bytes to the plaintext: "second, replacing the first" is 27 bytes,
    // so the file holds 59.
    EXPECT_EQ(read_bytes(path).size(), 32 + std::string_view("second, replacing the first").size());
    EXPECT_EQ(mode_of(path), 0600u) << "sealed files are the user's alone";
  }
  // Both the data directory and its parent were created with owner-only access.
  EXPECT_EQ(mode_of(folder()), 0700u) << "the data directory is made private";
  EXPECT_EQ(mode_of(folder().parent_path()), 0700u);
  // Four kinds give four files, so a leftover temporary file from the replacing writes would raise
  // the count, and no key file is expected while the key store works.
  EXPECT_EQ(files_in(folder()).size(), 4u) << "only the four sealed files, no temporary files";
  // Eight writes across four kinds make the storage key only once.
  EXPECT_EQ(key_store->add_calls(), 1);
}

// Every form of corruption maps to Unreadable rather than to an error.
TEST_F(StorageTest, DamagedShortOrForeignFilesAreUnreadable) {
  auto storage = make();
  const fs::path path = write(*storage, SealedKind::Session, R"({"token":"abc"})");
  const auto good = read_bytes(path);

  auto last_changed = good;
  // Flipping the lowest bit of the final byte is enough to make the whole file unreadable.
  last_changed.back() ^= 0x01;
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> damaged = {
      {"last byte changed", last_changed},
      {"magic and nonce only", {good.begin(), good.begin() + 16}},
      {"empty file", {}},
  };
  // Each damaged form overwrites the same session path and must read as Unreadable.
  for (const auto& [what, bytes] : damaged) {
    write_bytes(path, bytes);
    EXPECT_EQ(status_of(*storage, path, SealedKind::Session), OpenStatus::Unreadable) << what;
  }

  // A connection record copied over the session file does not open as one.
  const fs::path connection = write(*storage, SealedKind::Connection, R"({"token":"abc"})");
  // Both files were sealed with the same key and the same plaintext, so Unreadable here shows that
  // the kind is bound into the sealed file.
  fs::copy_file(connection, path, fs::copy_options::overwrite_existing);
  EXPECT_EQ(status_of(*storage, path, SealedKind::Session), OpenStatus::Unreadable);
  // The connection file itself still opens under its own kind.
  EXPECT_EQ(status_of(*storage, connection, SealedKind::Connection), OpenStatus::Opened);

  // A file sealed by another user (another storage key) does not open either.
  TempDir other_home;
  // A separate home and an empty fake key store give this Storage a different storage key.
  Storage other(std::make_shared<FakeKeyStore>(), Environment{other_home.path().string(), std::nullopt});
  const fs::path foreign = *other.sealed_path(SealedKind::Session);
  SecureBytes bytes = text(R"({"token":"abc"})");
  ASSERT_TRUE(other.seal_and_write(foreign, bytes, SealedKind::Session).has_value());
  fs::copy_file(foreign, path, fs::copy_options::overwrite_existing);
  // Same kind and same plaintext under a different key still reads as Unreadable.
  EXPECT_EQ(status_of(*storage, path, SealedKind::Session), OpenStatus::Unreadable);
}

// Oversize is judged on the file's size before any decryption, so it is an Io error and the key
// store is never asked.
TEST_F(StorageTest, OversizedFileIsIoWithoutAskingForTheKey) {
  const fs::path path = folder() / "big";
  // Written into the data directory before make(), one byte over the limit.
  write_bytes(path, std::vector<std::uint8_t>(kMaxSealedFileBytes + 1, 'C'));
  auto storage = make();
  auto opened = storage->read_and_open(path, SealedKind::Session);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().is(bridge::ErrorCode::Io));
  EXPECT_EQ(key_store->get_calls(), 0) << "nothing was decrypted";

  // Exactly at the limit the file is read and judged on its contents.
  write_bytes(path, std::vector<std::uint8_t>(kMaxSealedFileBytes, 'C'));
  // At exactly the limit the size check passes; the 'C' bytes then fail to open and give
  // Unreadable.
  EXPECT_EQ(status_of(*storage, path, SealedKind::Session), OpenStatus::Unreadable);

  // A plaintext whose sealed file would be over the limit is refused before
  // anything is written or any key is made.
  auto fresh = make(std::make_shared<FakeKeyStore>());
  // With 32 bytes of overhead, kMaxSealedFileBytes - 31 bytes of plaintext would seal to
  // kMaxSealedFileBytes + 1, one byte over the limit.
  SecureBytes too_big(kMaxSealedFileBytes - 31, 'x');
  const fs::path target = folder() / "never";
  auto written = fresh->seal_and_write(target, too_big, SealedKind::Session);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().is(bridge::ErrorCode::Io));
  EXPECT_FALSE(fs::exists(target));
  // kMaxSealedFileBytes - 32 bytes seal to exactly kMaxSealedFileBytes, the largest size allowed.
  SecureBytes fits(kMaxSealedFileBytes - 32, 'x');
  ASSERT_TRUE(fresh->seal_and_write(target, fits, SealedKind::Session).has_value());
  EXPECT_EQ(fs::file_size(target), kMaxSealedFileBytes);
  EXPECT_EQ(status_of(*fresh, target, SealedKind::Session), OpenStatus::Opened);
}

// Two seals of the same plaintext under the same key must differ in their nonce bytes.
TEST_F(StorageTest, EveryWriteUsesAFreshNonce) {
  auto storage = make();
  const fs::path path = write(*storage, SealedKind::DeviceKey, "same plaintext");
  const auto first = read_bytes(path);
  write(*storage, SealedKind::DeviceKey, "same plaintext");
  const auto second = read_bytes(path);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_NE(first, second);
  // Compares bytes 4 through 15, the part of the 16-byte header that follows the first four bytes
  // and that this test treats as the nonce.
  EXPECT_FALSE(std::equal(first.begin() + 4, first.begin() + 16, second.begin() + 4)) << "nonces differ";
}

// One Storage makes the key item on first use and keeps the key for later writes; a second Storage
// on the same key store finds the item instead of adding another.
TEST_F(StorageTest, KeyStoreItemIsMadeOnceAndFoundByTheNextRun) {
  fs::path path;
  {
    auto first_run = make();
    path = write(*first_run, SealedKind::Connection, "record");
    write(*first_run, SealedKind::Session, "session");
    // Two writes, one lookup and one add show that the second write reused the key in memory.
    EXPECT_EQ(key_store->get_calls(), 1);
    EXPECT_EQ(key_store->add_calls(), 1);
  }
  // The Storage is destroyed here, yet its item stays in the key store for the next run.
  EXPECT_EQ(key_store->item_count(), 1u);
  EXPECT_FALSE(fs::exists(key_file())) << "no key file while the key store works";
  auto second_run = make();
  // The second run can open the first run's file only if it found the same key.
  EXPECT_EQ(status_of(*second_run, path, SealedKind::Connection), OpenStatus::Opened);
  EXPECT_EQ(key_store->add_calls(), 1);
}

// Eight threads race on the first use of one Storage; all must succeed while the key is looked up
// and added only once.
TEST_F(StorageTest, ConcurrentFirstUsesAddOneItem) {
  auto storage = make();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      SecureBytes bytes = text("t");
      // Each thread writes its own numbered file, so only the key setup is shared between threads.
      if (storage->seal_and_write(folder() / numbered("f", i), bytes, SealedKind::Session)) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(key_store->add_calls(), 1);
  EXPECT_EQ(key_store->get_calls(), 1);
}

// A key store whose item appears between the lookup and the add, as when
// another process of the same user makes it first.
class RacingKeyStore final : public platform::KeyStore {
 public:
  // Wraps a shared fake: lookups miss until add has run, then read through to the shared store.
  explicit RacingKeyStore(std::shared_ptr<FakeKeyStore> shared) : shared_(std::move(shared)) {}
  KeyStoreAnswer get(const std::string& service, const std::string& account) override {
    // The first lookup misses, so the Storage goes on to add an item.
    if (!raced_) return {KeyStoreStatus::NotFound, {}};
    return shared_->get(service, account);
  }
  // Ignores the key it is given, stores a different key in the shared store as the other
  // process's, and reports AlreadyExists; the Storage must then look the item up again and use
  // that key.
  KeyStoreStatus add(const std::string& service, const std::string& account, const SecureBytes&) override {
    raced_ = true;
    SecureBytes theirs(kStorageKeyBytes, 0x5A);
    shared_->put(service, account, theirs);
    return KeyStoreStatus::AlreadyExists;
  }

 private:
  std::shared_ptr<FakeKeyStore> shared_;
  bool raced_ = false;
};

// The write succeeds only if the Storage, after AlreadyExists, re-reads the item and seals with
// that key instead of its own.
TEST_F(StorageTest, ItemMadeByAnotherProcessMeanwhileIsUsed) {
  auto racing = make(std::make_shared<RacingKeyStore>(key_store));
  const fs::path path = write(*racing, SealedKind::Session, "mine");
  // The other process's storage, reading the same item, opens the file.
  auto other = make();
  // other uses key_store directly, which now holds the raced key, so Opened shows the file was
  // sealed with that key.
  EXPECT_EQ(status_of(*other, path, SealedKind::Session), OpenStatus::Opened);
}

// A refused key store, or an existing item of the wrong length, fails the first write with Io;
// that failure is remembered, so later writes fail without another lookup, even after the store
// recovers.
TEST_F(StorageTest, RefusedOrBadKeyStoreIsIoForTheRestOfTheRunWithoutAskingAgain) {
  struct Case {
    const char* what;
    std::function<void(FakeKeyStore&)> script;
  };
  const std::vector<Case> cases = {
      {"refused", [](FakeKeyStore& s) { s.set_behaviour(FakeKeyStore::Behaviour::Refuse); }},
      {"item too short",
       [](FakeKeyStore& s) {
         s.put(reveal(names::kKeyStoreService).str(), reveal(names::kKeyStoreAccount).str(), SecureBytes(31, 1));
       }},
      {"item too long",
       [](FakeKeyStore& s) {
         s.put(reveal(names::kKeyStoreService).str(), reveal(names::kKeyStoreAccount).str(), SecureBytes(33, 1));
       }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto store = std::make_shared<FakeKeyStore>();
    c.script(*store);
    Storage storage(store, Environment{dir.path().string(), std::nullopt});
    const fs::path path = *storage.sealed_path(SealedKind::Session);
    // Three attempts: the first asks the key store, and the next two must reuse the remembered
    // failure.
    for (int attempt = 0; attempt < 3; ++attempt) {
      SecureBytes bytes = text("value");
      auto written = storage.seal_and_write(path, bytes, SealedKind::Session);
      ASSERT_FALSE(written.has_value()) << c.what;
      EXPECT_TRUE(written.error().is(bridge::ErrorCode::Io)) << c.what;
      // Recovery after the second attempt still leaves the third one failing, because the failure
      // is kept for this Storage.
      if (attempt == 1) store->set_behaviour(FakeKeyStore::Behaviour::Normal);  // too late for this run
    }
    EXPECT_EQ(store->get_calls(), 1) << c.what << ": one prompt per run";
    // A bad existing item is reported, never replaced by a new key.
    EXPECT_EQ(store->add_calls(), 0) << c.what << ": the item is never replaced";
    // The data directory is not even created when no key can be had.
    EXPECT_FALSE(fs::exists(path.parent_path())) << c.what << ": nothing written";
  }
}

// When the key store is unavailable, a key file is created instead; once that file exists, later
// processes use it rather than the key store.
TEST_F(StorageTest, WithoutKeyStoreTheKeyFileIsMade0600AndReusedByTheNextProcess) {
  key_store->set_behaviour(FakeKeyStore::Behaviour::Unavailable);
  auto storage = make();
  const fs::path path = write(*storage, SealedKind::DeviceKey, "seed");
  ASSERT_TRUE(fs::exists(key_file()));
  EXPECT_EQ(mode_of(key_file()), 0600u);
  // The file holds the raw key, exactly kStorageKeyBytes long.
  EXPECT_EQ(read_bytes(key_file()).size(), kStorageKeyBytes);
  EXPECT_EQ(files_in(folder()).size(), 2u) << "key file and sealed file, no temporary file";

  // A new process, even with a working key store by then, keeps the key file.
  const int child = in_child_process([&] {
    auto store = std::make_shared<FakeKeyStore>();
    Storage next(store, env());
    auto opened = next.read_and_open(path, SealedKind::DeviceKey);
    if (!opened || opened->status != OpenStatus::Opened || as_text(opened->plaintext) != "seed") return 1;
    // Exit 2 means the file opened but the key store was consulted, which must not happen while
    // the key file exists.
    return store->get_calls() == 0 ? 0 : 2;
  });
  EXPECT_EQ(child, 0);

  // Without the key file every existing sealed file is unreadable.
  fs::remove(key_file());
  const int after_delete = in_child_process([&] {
    Storage next(std::make_shared<FakeKeyStore>(FakeKeyStore::Behaviour::Unavailable), env());
    auto opened = next.read_and_open(path, SealedKind::DeviceKey);
    return opened && opened->status == OpenStatus::Unreadable ? 0 : 1;
  });
  EXPECT_EQ(after_delete, 0);
}

// Six processes, none with a key store, create the key file at once; one reader then opening every
// file shows they all sealed with one key.
TEST_F(StorageTest, ProcessesRacingToMakeTheKeyFileAgreeOnOneKey) {
  constexpr int kProcesses = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Runs in the child; its result leaves only through the _exit status.
      Storage mine(std::make_shared<FakeKeyStore>(FakeKeyStore::Behaviour::Unavailable), env());
      SecureBytes bytes = text(numbered("from ", i));
      ::_exit(mine.seal_and_write(folder() / numbered("p", i), bytes, SealedKind::Session) ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that was killed by a signal or exited non-zero fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Storage reader(std::make_shared<FakeKeyStore>(FakeKeyStore::Behaviour::Unavailable), env());
  for (int i = 0; i < kProcesses; ++i) {
    auto opened = reader.read_and_open(folder() / numbered("p", i), SealedKind::Session);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->status, OpenStatus::Opened) << i;
  }
  // Six sealed files plus one key file; a temporary key file left by a losing process would add to
  // the count.
  EXPECT_EQ(files_in(folder()).size(), kProcesses + 1u) << "no temporary key files left";
}

// A key file of any wrong length, including empty, gives an Io error; the key store is not
// consulted and the file is not rewritten.
TEST_F(StorageTest, KeyFileOfTheWrongLengthIsIoAndLeftAlone) {
  for (const std::size_t length : {std::size_t{0}, std::size_t{31}, std::size_t{33}, std::size_t{65}}) {
    TempDir dir;
    const Environment e{dir.path().string(), std::nullopt};
    // The key file's location comes from data_directory, so the file is in place before the
    // Storage runs.
    const fs::path key = *data_directory(e) / reveal(names::kStorageKeyFile).str();
    write_bytes(key, std::vector<std::uint8_t>(length, 7));
    auto store = std::make_shared<FakeKeyStore>();
    Storage storage(store, e);
    SecureBytes bytes = text("v");
    auto written = storage.seal_and_write(key.parent_path() / "f", bytes, SealedKind::Session);
    ASSERT_FALSE(written.has_value()) << length;
    EXPECT_TRUE(written.error().is(bridge::ErrorCode::Io));
    // The existing key file takes precedence, so the key store is not asked even though it would
    // work.
    EXPECT_EQ(store->get_calls(), 0) << length;
    // The unchanged length shows the file was left alone.
    EXPECT_EQ(read_bytes(key).size(), length);
  }
}

// atomic_write creates missing parent folders, replaces the file whole, and leaves no temporary
// file after either success or a failed rename.
TEST(FileOperations, AtomicWriteReplacesWholeFilesAndCleansUpOnFailure) {
  TempDir dir;
  const fs::path target = dir.path() / "a" / "b" / "file.json";
  const std::vector<std::uint8_t> one = {'o', 'n', 'e'};
  ASSERT_TRUE(atomic_write(target, one).has_value());
  ASSERT_TRUE(atomic_write(target, std::vector<std::uint8_t>{'t', 'w', 'o', '!'}).has_value());
  EXPECT_EQ(read_bytes(target), (std::vector<std::uint8_t>{'t', 'w', 'o', '!'}));
  EXPECT_EQ(files_in(target.parent_path()), std::vector<fs::path>{"file.json"});

  // The target is a folder that holds something: the rename fails, the folder
  // stays as it was and the temporary file is gone.
  const fs::path blocked = dir.path() / "blocked";
  write_bytes(blocked / "inside", one);
  auto failed = atomic_write(blocked, one);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is(bridge::ErrorCode::Io));
  // Only the two entries the test made remain, so the failed write's temporary file was removed.
  EXPECT_EQ(files_in(dir.path()), (std::vector<fs::path>{"a", "blocked"}));
  EXPECT_EQ(read_bytes(blocked / "inside"), one);
}

// A writer killed between creating its temporary file and renaming it leaves
// the file behind; the next write of the same target removes it, but never a
// temporary file another writer still holds, nor files of other names.
TEST(FileOperations, NextWriteRemovesTemporaryFilesLeftByAKilledWriter) {
  // name is the leftover file; held_by_a_live_writer takes an exclusive flock on it; removed is
  // the expected outcome.
  struct Case {
    std::string name;
    bool held_by_a_live_writer;
    bool removed;
  };
  // Only the exact pattern (a dot, the target name, a dot, 16 lowercase hex digits, ".tmp") is
  // cleaned up, and only when no lock is held; uppercase hex, 15 digits, another target or a
  // missing leading dot all stay.
  const std::vector<Case> cases = {
      {".file.json.0123456789abcdef.tmp", false, true},
      {".file.json.fedcba9876543210.tmp", true, false},
      {".file.json.0123456789ABCDEF.tmp", false, false},  // not a name the writer makes
      {".file.json.0123456789abcde.tmp", false, false},
      {".other.json.0123456789abcdef.tmp", false, false},
      {"file.json.0123456789abcdef.tmp", false, false},
  };
  // atomic_write and write_new_file run against the same cases, so both must clean up stale
  // temporary files; the unary plus turns each captureless lambda into a function pointer so the
  // list has one element type.
  for (const auto write : {+[](const fs::path& target) { return atomic_write(target, std::vector<std::uint8_t>{'n'}).has_value(); },
                           +[](const fs::path& target) {
                             auto made = write_new_file(target, std::vector<std::uint8_t>{'n'}, 0600);
                             return made.has_value() && *made;
                           }}) {
    TempDir dir;
    const fs::path target = dir.path() / "file.json";
    // A deque keeps its elements in place as more are added, so each UniqueFd and its lock stay
    // valid.
    std::deque<UniqueFd> locks;  // never moved: UniqueFd is not movable
    for (const Case& c : cases) {
      write_bytes(dir.path() / c.name, std::vector<std::uint8_t>{'o', 'l', 'd'});
      if (c.held_by_a_live_writer) {
        locks.emplace_back(::open((dir.path() / c.name).c_str(), O_RDONLY | O_CLOEXEC));
        // The flock is what marks the file as still held; without it the file would count as
        // abandoned.
        ASSERT_EQ(::flock(locks.back().get(), LOCK_EX), 0);
      }
    }
    ASSERT_TRUE(write(target));
    EXPECT_EQ(read_bytes(target), std::vector<std::uint8_t>{'n'});
    for (const Case& c : cases) {
      EXPECT_EQ(fs::exists(dir.path() / c.name), !c.removed) << c.name;
    }
  }
}

// write_new_file answers true when it created the file and false, not an error, when the target
// already exists; the existing contents stay and no temporary file remains.
TEST(FileOperations, WriteNewFileNeverReplaces) {
  TempDir dir;
  const fs::path target = dir.path() / "key";
  auto first = write_new_file(target, std::vector<std::uint8_t>{1, 2, 3}, 0600);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(*first);
  auto second = write_new_file(target, std::vector<std::uint8_t>{9}, 0600);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(*second);
  EXPECT_EQ(read_bytes(target), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"key"});
}

// read_file_limited answers an empty optional for a missing file, the bytes when the size is
// within the limit, and an error when over it or not a regular file; quarantine renames the file
// to its name plus ".unreadable-" and a seconds stamp.
TEST(FileOperations, ReadFileLimitedRemoveAndQuarantine) {
  TempDir dir;
  const fs::path path = dir.path() / "f";
  auto missing = read_file_limited(path, 4);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  write_bytes(path, {1, 2, 3, 4});
  // At exactly the limit of 4 bytes the read succeeds.
  EXPECT_EQ((*read_file_limited(path, 4))->size(), 4u);
  EXPECT_FALSE(read_file_limited(path, 3).has_value());
  EXPECT_FALSE(read_file_limited(dir.path(), 4).has_value()) << "a folder is not a file";

  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(quarantine(path).has_value());
  // Allows two seconds between reading the clock and the stamp taken by the rename.
  const auto after = before + 2;
  EXPECT_FALSE(fs::exists(path));
  const auto names = files_in(dir.path());
  ASSERT_EQ(names.size(), 1u);
  const std::string name = names[0].string();
  ASSERT_EQ(name.rfind("f.unreadable-", 0), 0u) << name;
  // 13 is the length of "f.unreadable-", so the rest of the name is the stamp in seconds since the
  // epoch.
  const long long stamp = std::stoll(name.substr(13));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // Quarantining a file that no longer exists succeeds and does nothing.
  EXPECT_TRUE(quarantine(path).has_value()) << "nothing left to move";

  ASSERT_TRUE(remove_file(dir.path() / names[0]).has_value());
  EXPECT_TRUE(remove_file(dir.path() / names[0]).has_value()) << "missing counts as removed";
  fs::create_directories(dir.path() / "sub" / "x");
  // A non-empty folder is not removed, and the call gives an error.
  EXPECT_FALSE(remove_file(dir.path() / "sub").has_value());
}

}  // namespace
}  // namespace corvane::storage
