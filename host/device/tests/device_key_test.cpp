/*
 * Checks the device signing key in four ways: against fixed published test vectors, that its
 * identifier comes from its public key, that seeds of the wrong length are refused, and that a
 * signature fails for a changed message or for another key. Keys come from DeviceKey::from_seed or
 * DeviceKey::generate. Results are checked through the free functions hex_lower, sha256_hex and
 * verify_signature.
 */
#include "device/device_key.h"

#include <gtest/gtest.h>

#include "common/encoding.h"

namespace corvane::device {
namespace {

// Converts hex text to bytes two characters at a time. The test i + 1 < size drops a trailing odd
// character, and an empty string gives an empty vector, which is how the first vector signs zero
// bytes.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// RFC 8032 section 7.1, tests 1 to 3: seed, public key, message, signature.
struct Rfc8032Case {
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};

// Each case must match byte for byte. The seed must give exactly the listed public key, and the
// signature over the message must equal the listed one, so signing has to be deterministic. The
// signature must also pass verify_signature.
TEST(DeviceKey, MatchesTheRfc8032Vectors) {
  const Rfc8032Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& c : cases) {
    const auto key = DeviceKey::from_seed(from_hex(c.seed));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(hex_lower(key->public_key()), c.public_key);
    const auto signature = key->sign(from_hex(c.message));
    ASSERT_TRUE(signature);
    EXPECT_EQ(hex_lower(*signature), c.signature);
    EXPECT_TRUE(verify_signature(key->public_key(), from_hex(c.message), *signature));
  }
}

TEST(DeviceKey, IdentifierIsTheFirstHalfOfTheDigestOfThePublicKey) {
  const auto key = DeviceKey::generate();
  ASSERT_NE(key, nullptr);
  // sha256_hex gives 64 hex characters. Keeping the first 32 keeps the first 16 bytes of the
  // digest, in lower case.
  EXPECT_EQ(key->device_id(), sha256_hex(key->public_key()).substr(0, 32));
  EXPECT_TRUE(is_lower_hex(key->device_id(), 32));
}

TEST(DeviceKey, RefusesSeedsOfAnotherLength) {
  // 31 and 33 bytes sit on either side of the 32-byte seeds the vectors use (64 hex characters
  // each).
  EXPECT_EQ(DeviceKey::from_seed(std::vector<std::uint8_t>(31, 1)), nullptr);
  EXPECT_EQ(DeviceKey::from_seed(std::vector<std::uint8_t>(33, 1)), nullptr);
}

TEST(DeviceKey, ASignatureDoesNotVerifyForAnotherMessageOrKey) {
  const auto a = DeviceKey::generate();
  const auto b = DeviceKey::generate();
  const auto signature = a->sign(as_bytes("CRV-LOGIN-1\nalice"));
  ASSERT_TRUE(signature);
  EXPECT_TRUE(verify_signature(a->public_key(), as_bytes("CRV-LOGIN-1\nalice"), *signature));
  // Only the last letter of the name changes ("alice" to "alicf"), yet the signature must no
  // longer verify.
  EXPECT_FALSE(verify_signature(a->public_key(), as_bytes("CRV-LOGIN-1\nalicf"), *signature));
  EXPECT_FALSE(verify_signature(b->public_key(), as_bytes("CRV-LOGIN-1\nalice"), *signature));
}

}  // namespace
}  // namespace corvane::device
