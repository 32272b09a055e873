/*
 * Tests seal and open as pure byte functions: one known-answer vector framed as a sealed file, the
 * empty-plaintext edge, and a table of altered files or wrong contexts that must open as an empty
 * optional rather than an error.
 */
#include "storage/sealed_file.h"

#include <gtest/gtest.h>

#include <string>

#include "common/encoding.h"

namespace corvane::storage::sealed {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A fixed key and nonce make the sealed bytes the same on every run.
const std::vector<std::uint8_t> kKey(32, 0x42);
const std::array<std::uint8_t, kNonceBytes> kNonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

TEST(SealedFile, MatchesTheChaCha20Poly1305TestVector) {
  // RFC 8439 section 2.8.2, framed as a sealed file.
  std::vector<std::uint8_t> key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
  const std::array<std::uint8_t, kNonceBytes> nonce = {0x07, 0x00, 0x00, 0x00, 0x40, 0x41,
                                                       0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
  const std::vector<std::uint8_t> aad = {0x50, 0x51, 0x52, 0x53, 0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7};
  const auto plaintext = bytes_of(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.");
  // The vector's additional data is passed as the label, so the expected bytes hold only if the
  // label is exactly the AEAD additional data.
  auto file = seal(key, nonce, aad, plaintext);
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->size(), kMinSealedBytes + plaintext.size());
  EXPECT_EQ(std::string(file->begin(), file->begin() + 4), "CRM1");
  EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), file->begin() + 4));
  // Ciphertext starts at offset 16, after magic and nonce; only its first 16 bytes are compared,
  // and the tag is the file's last 16.
  EXPECT_EQ(hex_lower(std::span(*file).subspan(16, 16)), "d31a8d34648e60db7b86afbc53ef7ec2");
  EXPECT_EQ(hex_lower(std::span(*file).last(16)), "1ae10b594f09e26a7e902ecbd0600691");

  auto opened = open(key, aad, *file);
  ASSERT_TRUE(opened.has_value() && opened->has_value());
  EXPECT_TRUE(std::equal(plaintext.begin(), plaintext.end(), (*opened)->begin(), (*opened)->end()));
}

TEST(SealedFile, EmptyPlaintextIsJustMagicNonceAndTag) {
  auto file = seal(kKey, kNonce, bytes_of("label"), {});
  ASSERT_TRUE(file.has_value());
  // An empty plaintext still gives the 32 framing bytes, and opening it yields an engaged optional
  // with no bytes, which is different from nullopt.
  EXPECT_EQ(file->size(), kMinSealedBytes);
  auto opened = open(kKey, bytes_of("label"), *file);
  ASSERT_TRUE(opened.has_value() && opened->has_value());
  EXPECT_TRUE((*opened)->empty());
}

TEST(SealedFile, AnyAlterationOrWrongContextIsUnreadable) {
  const auto label = bytes_of("corvane.test.v1");
  const auto good = *seal(kKey, kNonce, label, bytes_of("a session worth keeping"));
  // Flips the lowest bit of one byte. Offsets 0, 5 and 20 land in magic, nonce and ciphertext, and
  // the last byte lands in the tag.
  auto changed = [&](std::size_t at) {
    auto copy = good;
    copy[at] ^= 0x01;
    return copy;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> label;
  };
  std::vector<std::uint8_t> other_key = kKey;
  other_key[31] ^= 0x80;
  // The 16- and 31-byte files are below kMinSealedBytes (32) and fail before decryption. The cut
  // tag leaves 39 bytes, and the label and key cases keep the full file, so these reach the tag
  // check.
  const std::vector<Case> cases = {
      {"last byte changed", changed(good.size() - 1), kKey, label},
      {"magic changed", changed(0), kKey, label},
      {"nonce changed", changed(5), kKey, label},
      {"ciphertext changed", changed(20), kKey, label},
      {"magic and nonce only", {good.begin(), good.begin() + 16}, kKey, label},
      {"one byte short of the minimum", std::vector<std::uint8_t>(good.begin(), good.begin() + 31), kKey, label},
      {"tag cut off", {good.begin(), good.end() - 16}, kKey, label},
      {"empty", {}, kKey, label},
      {"other label", good, kKey, bytes_of("corvane.test.v2")},
      {"empty label", good, kKey, {}},
      {"other key", good, other_key, label},
  };
  for (const auto& c : cases) {
    auto opened = open(c.key, c.label, c.file);
    // Each case must return a value, never INTERNAL, whose optional is empty.
    ASSERT_TRUE(opened.has_value()) << c.what;
    EXPECT_FALSE(opened->has_value()) << c.what;
  }
}

}  // namespace
}  // namespace corvane::storage::sealed
