/*
 * Wraps an OpenSSL Ed25519 key behind factory functions. from_seed keeps its own copy of the seed,
 * builds the private key object from that copy and reads back the public key. generate draws a
 * random seed and passes it through from_seed. Callers only ever get shared pointers to const
 * keys. sign and verify_signature each create their own digest context per call, and device_id_of
 * derives the identifier by hashing the public key.
 */
#include "device/device_key.h"

#include <openssl/evp.h>

#include "common/encoding.h"

namespace corvane::device {
namespace {

// Deleters for unique_ptr, so contexts and public key objects are freed on every return path.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

}  // namespace

std::shared_ptr<const DeviceKey> DeviceKey::from_seed(std::span<const std::uint8_t> seed) {
  if (seed.size() != kSeedBytes) return nullptr;
  // Plain new is used because the constructor is private and make_shared could not reach it.
  std::shared_ptr<DeviceKey> key(new DeviceKey());
  key->seed_.assign(seed.begin(), seed.end());
  // Built from the member copy seed_, not from the caller's span.
  key->pkey_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key->seed_.data(), key->seed_.size());
  if (key->pkey_ == nullptr) return nullptr;
  // size goes in as the buffer's capacity and comes back as the length written; anything but 32
  // bytes is rejected.
  std::size_t size = key->public_key_.size();
  if (EVP_PKEY_get_raw_public_key(key->pkey_, key->public_key_.data(), &size) != 1 ||
      size != kPublicKeyBytes) {
    return nullptr;
  }
  return key;
}

std::shared_ptr<const DeviceKey> DeviceKey::generate() {
  SecureBytes seed(kSeedBytes);
  if (!secure_random(seed)) return nullptr;
  return from_seed(seed);
}

DeviceKey::~DeviceKey() {
  // EVP_PKEY_free cleanses OpenSSL's copy of the private key; seed_ wipes itself.
  EVP_PKEY_free(pkey_);
}

std::string DeviceKey::device_id() const { return device_id_of(public_key_); }

std::optional<Signature> DeviceKey::sign(std::span<const std::uint8_t> message) const {
  // A fresh context for each call means calls on one key share no mutable state; the null digest
  // fits Ed25519, which hashes internally.
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey_) != 1) return std::nullopt;
  Signature signature{};
  std::size_t size = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &size, message.data(), message.size()) != 1 ||
      size != kSignatureBytes) {
    return std::nullopt;
  }
  return signature;
}

std::string device_id_of(std::span<const std::uint8_t> public_key) {
  // 32 hex characters are the first 16 bytes of the SHA-256 digest.
  return sha256_hex(public_key).substr(0, 32);
}

bool verify_signature(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                      std::span<const std::uint8_t> signature) {
  // Lengths are checked first, so OpenSSL only sees a 32-byte key and a 64-byte signature.
  if (public_key.size() != kPublicKeyBytes || signature.size() != kSignatureBytes) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace corvane::device
