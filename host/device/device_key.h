// The device's Ed25519 key pair (RFC 8032), derived from a 32-byte seed.
// The seed and OpenSSL's copy of the private key are wiped when the key is
// released; signing is safe from several threads on one key.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/secure_bytes.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace corvane::device {

inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

using PublicKey = std::array<std::uint8_t, kPublicKeyBytes>;
using Signature = std::array<std::uint8_t, kSignatureBytes>;

class DeviceKey {
 public:
  // nullptr when the seed has the wrong length or OpenSSL refuses it.
  static std::shared_ptr<const DeviceKey> from_seed(std::span<const std::uint8_t> seed);
  // A fresh seed from the system's secure random source; nullptr on failure.
  static std::shared_ptr<const DeviceKey> generate();

  ~DeviceKey();
  DeviceKey(const DeviceKey&) = delete;
  DeviceKey& operator=(const DeviceKey&) = delete;

  const SecureBytes& seed() const { return seed_; }
  const PublicKey& public_key() const { return public_key_; }
  // First 32 lowercase hexadecimal characters of SHA-256(public key).
  std::string device_id() const;
  // Pure Ed25519: no pre-hashing, no context.
  std::optional<Signature> sign(std::span<const std::uint8_t> message) const;

 private:
  DeviceKey() = default;
  SecureBytes seed_;
  PublicKey public_key_{};
  EVP_PKEY* pkey_ = nullptr;
};

// Device identifier of a public key.
std::string device_id_of(std::span<const std::uint8_t> public_key);
// Checks an Ed25519 signature (used by tests and diagnostics).
bool verify_signature(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                      std::span<const std::uint8_t> signature);

}  // namespace corvane::device
