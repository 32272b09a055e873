/*
 * Base64url and lowercase-hex codecs, plus SHA-256 and random bytes through OpenSSL. Encoding
 * turns each 3-byte group into four 6-bit characters with no padding. Decoding shifts six bits at
 * a time into an accumulator and emits a byte for every eight. new_handle joins the random source
 * to the hex encoder, and is_handle checks that shape.
 */
#include "common/encoding.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace corvane {
namespace {

constexpr char kBase64UrlAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // This is the ceiling of 4n/3: 5 bytes reserve 22/3 = 7 characters, four for the full group and
  // three for the rest.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kBase64UrlAlphabet[(v >> 18) & 63];
    out += kBase64UrlAlphabet[(v >> 12) & 63];
    out += kBase64UrlAlphabet[(v >> 6) & 63];
    out += kBase64UrlAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte yields two characters and two yield three: the byte 0xFF encodes as "_w".
  if (rest == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out += kBase64UrlAlphabet[(v >> 18) & 63];
    out += kBase64UrlAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kBase64UrlAlphabet[(v >> 18) & 63];
    out += kBase64UrlAlphabet[(v >> 12) & 63];
    out += kBase64UrlAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<SecureBytes> base64url_decode(std::string_view text) {
  // A length that is 1 more than a multiple of 4 leaves six bits, too few for any byte.
  if (text.size() % 4 == 1) return std::nullopt;
  SecureBytes out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = base64url_value(c);
    if (v < 0) return std::nullopt;
    // Unsigned shifts drop old high bits, which were already emitted; only the low `bits` bits are
    // still pending.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero so each byte string has one encoding: "_w" leaves 48 & 15 = 0 and
  // decodes to 0xFF, while "_x" leaves 49 & 15 = 1 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  const Sha256Digest digest = sha256(bytes);
  return hex_lower(digest);
}

bool secure_random(std::span<std::uint8_t> out) noexcept {
  // An empty span succeeds without calling RAND_bytes, which takes its length as an int.
  if (out.empty()) return true;
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::optional<std::string> new_handle() {
  std::array<std::uint8_t, 16> bytes{};
  if (!secure_random(bytes)) return std::nullopt;
  return hex_lower(bytes);
}

// Exactly 32 lowercase hex characters, the form new_handle produces.
bool is_handle(std::string_view text) { return is_lower_hex(text, 32); }

}  // namespace corvane
