/*
 * Exercises the encoding helpers through their public results. Base64url must round-trip every
 * length from 0 to 69 bytes without emitting "+", "/" or "=", and must refuse text that is not in
 * canonical form. SHA-256 must match a known digest. Two new handles must differ and pass
 * is_handle, while a string with capital letters or one of 31 characters must fail it.
 */
#include "common/encoding.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Base64Url, RoundTripsEveryLength) {
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n < 70; ++n) {
    const std::string text = base64url_encode(bytes);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
    const auto back = base64url_decode(text);
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_TRUE(std::equal(back->begin(), back->end(), bytes.begin(), bytes.end())) << n;
    // The byte is appended after the checks, so the first pass tests the empty input. The value n
    // * 37 + 11, truncated to a byte, varies the contents from one length to the next.
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

TEST(Base64Url, RefusesNonCanonicalText) {
  const std::vector<std::string> refused = {
      "QQ==",  // padding
      "QR",    // trailing bits not zero ("QQ" is the canonical form of "A")
      "Q",     // impossible length
      "a+b/",  // standard alphabet
      "ab c",
  };
  for (const auto& text : refused) EXPECT_FALSE(base64url_decode(text).has_value()) << text;
  // The canonical two-character form must still decode, which shows that "QR" is refused for its
  // trailing bits and not for its length.
  EXPECT_TRUE(base64url_decode("QQ").has_value());
}

TEST(Sha256, KnownDigest) {
  EXPECT_EQ(sha256_hex(as_bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Handle, FormAndRandomness) {
  const auto a = new_handle();
  const auto b = new_handle();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(is_handle(*a));
  EXPECT_NE(*a, *b);
  EXPECT_FALSE(is_handle("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(is_handle("0123456789abcdef0123456789abcde"));
}

}  // namespace
}  // namespace corvane
