// The key store over the Secret Service (libsecret): one generic-password item
// per service and account, its secret the raw item data stored binary-safe as
// "application/octet-stream". Without a reachable Secret Service (no session
// bus, no secrets daemon) every answer is Unavailable.
#pragma once

#include "platform/platform.h"

namespace corvane::platform::linux_impl {

class SecretServiceKeyStore final : public KeyStore {
 public:
  KeyStoreAnswer get(const std::string& service, const std::string& account) override;
  // Creates the item without replacing anything. Two processes racing to add
  // the same item both see both items afterwards; the older one (by creation
  // time, then by the daemon's creation order) is kept and the loser deletes
  // its own and answers AlreadyExists, so both then read the same data.
  KeyStoreStatus add(const std::string& service, const std::string& account, const SecureBytes& data) override;
};

}  // namespace corvane::platform::linux_impl
