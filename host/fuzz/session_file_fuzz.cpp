// The session store's file. The input is read three ways: as the plaintext
// of the store (a store that parses must serialise to a text that parses to
// the same store, and serialising that again changes nothing); sealed under a
// fixed test key as the session file, loaded by the session state, which must
// then hold the values the plaintext holds; and as the session file's bytes
// themselves, which never open, so the store loads empty.
#include <array>
#include <fstream>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "platform/test/fake_platform.h"
#include "platform/test/temp_dir.h"
#include "session/session_file.h"
#include "session/session_state.h"
#include "storage/scrambled_names.h"
#include "storage/sealed_file.h"

using namespace corvane;
using namespace corvane::session;

namespace {

constexpr std::array<std::uint8_t, storage::kStorageKeyBytes> kKey = {
    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00,
    0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89, 0x9a, 0xab, 0xbc, 0xcd, 0xde, 0xef, 0xf0};
constexpr std::array<std::uint8_t, storage::sealed::kNonceBytes> kNonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

struct Fixture {
  platform::test::TempDir home{"corvane-session-fuzz"};
  std::shared_ptr<platform::test::FakeKeyStore> key_store = std::make_shared<platform::test::FakeKeyStore>();
  std::shared_ptr<storage::Storage> storage;
  std::filesystem::path session_path;

  Fixture() {
    key_store->put(storage::reveal(storage::names::kKeyStoreService).str(),
                   storage::reveal(storage::names::kKeyStoreAccount).str(), SecureBytes(kKey.begin(), kKey.end()));
    storage = std::make_shared<storage::Storage>(key_store, storage::Environment{home.path().string(), std::nullopt});
    auto path = storage->sealed_path(storage::SealedKind::Session);
    FUZZ_CHECK(path);
    session_path = *path;
    std::filesystem::create_directories(session_path.parent_path());
  }

  void put_file(std::span<const std::uint8_t> bytes) const {
    std::ofstream out(session_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

bool same_store(const Store& a, const Store& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.str() != j->second.str()) return false;
  }
  return true;
}

void check_round_trip(const Store& store) {
  const auto text = serialize(store);
  FUZZ_CHECK(text);
  const auto again = parse(*text);
  FUZZ_CHECK(again);
  FUZZ_CHECK(same_store(store, *again));
  const auto text_again = serialize(*again);
  FUZZ_CHECK(text_again && *text_again == *text);
}

void check_loaded(const std::optional<Store>& parsed) {
  SessionState state(fixture().storage);
  if (parsed && !parsed->empty()) {
    for (const auto* entry : {&*parsed->begin(), &*parsed->rbegin()}) {
      const auto value = state.get(entry->first);
      FUZZ_CHECK(value && *value && (*value)->str() == entry->second.str());
    }
  } else {
    const auto value = state.get("session");
    FUZZ_CHECK(value && !*value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::as_span(data, size);
  const auto parsed = parse(input);
  if (parsed) check_round_trip(*parsed);

  const SecureString label = storage::reveal(storage::names::kSessionLabel);
  const auto sealed = storage::sealed::seal(kKey, kNonce, fuzz::as_span(reinterpret_cast<const std::uint8_t*>(label.str().data()), label.str().size()), input);
  FUZZ_CHECK(sealed);
  fixture().put_file(*sealed);
  check_loaded(parsed);

  fixture().put_file(input);
  check_loaded(std::nullopt);
  return 0;
}
