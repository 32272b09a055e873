/*
 * Pins the keystream arithmetic, the zero-state rule for mixed seeds and the exact text of every
 * installed name. It then scans the built storage library's bytes to check that none of those
 * texts appears in them.
 */
#include "storage/scrambled_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace corvane::storage {
namespace {

TEST(ScrambledNames, KeystreamFollowsXorshiftAndTakesBits24To31) {
  std::uint64_t state = 1;
  // s = 1: s ^= s << 13 -> 0x2001; s ^= s >> 7 -> 0x2041; s ^= s << 17 -> 0x40822041.
  EXPECT_EQ(next_keystream_byte(state), 0x40);
  EXPECT_EQ(state, 0x40822041ULL);
}

TEST(ScrambledNames, MixedSeedThatCancelsOutStartsFromOne) {
  const std::uint8_t zero_table[] = {0, 0};
  std::uint64_t state = 1;
  const std::uint8_t first = next_keystream_byte(state);
  const std::uint8_t second = next_keystream_byte(state);
  // With mixed set the seed is XOR-ed with kMixConstant, so passing the constant itself gives
  // zero, which must become 1. The zero table leaves the revealed bytes equal to the raw keystream
  // from state 1.
  const SecureString revealed = reveal({zero_table, kMixConstant, true});
  ASSERT_EQ(revealed.str().size(), 2u);
  EXPECT_EQ(static_cast<std::uint8_t>(revealed.str()[0]), first);
  EXPECT_EQ(static_cast<std::uint8_t>(revealed.str()[1]), second);
}

// The names are fixed for the installation: a change here orphans the files
// and the key-store item of every existing user.
TEST(ScrambledNames, RevealTheInstalledNames) {
  const std::vector<std::pair<const ScrambledName*, std::string>> expected = {
      {&names::kStorageKeyFile, "storage.key"},
      {&names::kSessionFile, "session.sealed"},
      {&names::kDeviceKeyFile, "device-key.sealed"},
      {&names::kConnectionFile, "connection.sealed"},
      {&names::kSetupStateFile, "setup-state.sealed"},
      {&names::kKeyStoreService, "com.corvane.desktop"},
      {&names::kKeyStoreAccount, "storage-key"},
      {&names::kSessionLabel, "corvane.session.v1"},
      {&names::kDeviceKeyLabel, "corvane.device-key.v1"},
      {&names::kConnectionLabel, "corvane.connection.v1"},
      {&names::kSetupStateLabel, "corvane.setup-state.v1"},
  };
  for (const auto& [name, text] : expected) {
    EXPECT_EQ(reveal(*name).str(), text);
    // The table itself must not hold the text.
    EXPECT_NE(std::string(name->table.begin(), name->table.end()), text);
  }
}

TEST(ScrambledNames, TheStorageLibraryHoldsNoNameInPlainText) {
  // The library path comes from a compile definition; the size floor keeps an empty or wrong file
  // from passing the scan with no hits.
  std::ifstream in(CORVANE_STORAGE_LIBRARY, std::ios::binary);
  ASSERT_TRUE(in.good()) << CORVANE_STORAGE_LIBRARY;
  const std::string library{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(library.size(), 1000u);
  // Shorter fragments also catch a name kept only as a prefix or embedded inside a longer string.
  for (const char* text : {"storage.key", "session.sealed", "device-key", "connection.sealed", "setup-state",
                           "com.corvane", "storage-key", "corvane.session", "corvane.connection"}) {
    EXPECT_EQ(library.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace corvane::storage
