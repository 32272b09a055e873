/*
 * Wraps OpenSSL's EVP ChaCha20-Poly1305 in the sealed-file layout. Both seal and open go through
 * start, which builds a context for one direction, sets the 12-byte nonce length, loads key and
 * nonce, and feeds the label as additional data before any payload. seal writes magic, nonce,
 * ciphertext and tag into one buffer sized up front. open checks size and magic, splits the file
 * at fixed offsets, decrypts, sets the expected tag and lets the final step authenticate. A
 * failure to set up the cipher becomes INTERNAL; a file that fails the format or tag check gives
 * an empty optional instead.
 */
#include "storage/sealed_file.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <openssl/evp.h>

namespace corvane::storage::sealed {
namespace {

using bridge::ErrorCode;
using bridge::fail;

constexpr std::size_t kKeyBytes = 32;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// A cipher context set up for one direction with key, nonce and label.
CtxPtr start(bool encrypt, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
             std::span<const std::uint8_t> label) {
  // A key of any length but 32 bytes gives an empty context, which callers turn into INTERNAL; the
  // label length must fit the int that EVP_CipherUpdate takes.
  if (key.size() != kKeyBytes || label.size() > INT_MAX) return nullptr;
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  const int enc = encrypt ? 1 : 0;
  int len = 0;
  // The cipher is chosen first with no key or nonce, so the IV length can be set before the second
  // init call installs key and nonce.
  if (EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), enc) != 1) {
    return nullptr;
  }
  // A null output buffer makes EVP take these bytes as additional authenticated data, and this
  // must come before any payload update; an empty label is skipped and so authenticates as no
  // additional data.
  if (!label.empty() &&
      EVP_CipherUpdate(ctx.get(), nullptr, &len, label.data(), static_cast<int>(label.size())) != 1) {
    return nullptr;
  }
  return ctx;
}

}  // namespace

bridge::Result<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> key,
                                               std::span<const std::uint8_t, kNonceBytes> nonce,
                                               std::span<const std::uint8_t> label,
                                               std::span<const std::uint8_t> plaintext) {
  // The whole file, plaintext plus 32 framing bytes, must fit in an int, the length type the EVP
  // calls use.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - kMinSealedBytes) return fail(ErrorCode::Internal);
  CtxPtr ctx = start(true, key, nonce, label);
  if (!ctx) return fail(ErrorCode::Internal);

  // Sized once as magic (4) + nonce (12) + plaintext + tag (16): a 10-byte plaintext gives 42
  // bytes, with ciphertext at offset 16 and the tag at offset 26.
  std::vector<std::uint8_t> out(kMinSealedBytes + plaintext.size());
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  std::copy(nonce.begin(), nonce.end(), out.begin() + kMagic.size());
  std::uint8_t* cipher = out.data() + kHeaderBytes;
  int len = 0;
  int total = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), cipher, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
      return fail(ErrorCode::Internal);
    }
    total = len;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + total, &len) != 1) return fail(ErrorCode::Internal);
  total += len;
  // The output must total exactly the plaintext length, so the tag lands in the last 16 bytes of
  // the buffer and nothing runs past them.
  if (static_cast<std::size_t>(total) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagBytes), cipher + total) != 1) {
    return fail(ErrorCode::Internal);
  }
  return out;
}

bridge::Result<std::optional<SecureBytes>> open(std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> label,
                                                std::span<const std::uint8_t> file) {
  // Anything shorter than the 32 framing bytes, too long for an int length, or without the magic
  // counts as not a sealed file rather than as an error.
  if (file.size() < kMinSealedBytes || file.size() > static_cast<std::size_t>(INT_MAX) ||
      !std::equal(kMagic.begin(), kMagic.end(), file.begin())) {
    return std::optional<SecureBytes>{};
  }
  const auto nonce = file.subspan(kMagic.size(), kNonceBytes);
  // Ciphertext is everything between offset 16 and the last 16 bytes: a 42-byte file holds 10
  // ciphertext bytes. Nonce and tag are taken by position.
  const auto cipher = file.subspan(kHeaderBytes, file.size() - kMinSealedBytes);
  std::array<std::uint8_t, kTagBytes> tag{};
  std::copy(file.end() - kTagBytes, file.end(), tag.begin());

  CtxPtr ctx = start(false, key, nonce, label);
  if (!ctx) return fail(ErrorCode::Internal);
  SecureBytes plain(cipher.size());
  int len = 0;
  int total = 0;
  if (!cipher.empty()) {
    if (EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipher.data(), static_cast<int>(cipher.size())) != 1) {
      return fail(ErrorCode::Internal);
    }
    total = len;
  }
  // The expected tag has to be set before the final call, which is where verification happens.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagBytes), tag.data()) != 1) {
    return fail(ErrorCode::Internal);
  }
  // EVP compares the tag in constant time; on a mismatch the decrypted bytes
  // are discarded (and wiped by SecureBytes) without being returned.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + total, &len) != 1) return std::optional<SecureBytes>{};
  return std::optional<SecureBytes>(std::move(plain));
}

}  // namespace corvane::storage::sealed
