// The device identity: one Ed25519 key per installation, kept as a sealed
// seed in the data directory, created on first use and never replaced except
// when its file can no longer be opened.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "bridge/command_error.h"
#include "bridge/guarded.h"
#include "bridge/registry.h"
#include "device/device_key.h"
#include "platform/platform.h"
#include "storage/storage.h"

namespace corvane::device {

using bridge::Result;

inline constexpr std::string_view kKeyScope = "user";
inline constexpr std::size_t kMaxSignableBytes = 4096;
inline constexpr std::string_view kLoginPrefix = "CRV-LOGIN-1\n";
inline constexpr std::string_view kDeviceRegistrationPrefix = "CRV-DEVREG-1\n";

// Managed state: the key loaded in this run, behind the state's lock. The lock
// is held while the key is read or created, so one process creates at most
// one key; between processes the exclusive link of the key file decides.
class DeviceState {
 public:
  explicit DeviceState(storage::Storage& storage) : storage_(storage) {}

  // The device key: loaded from its file, or created and published.
  Result<std::shared_ptr<const DeviceKey>> key();

 private:
  storage::Storage& storage_;
  bridge::Guarded<std::shared_ptr<const DeviceKey>> loaded_;
};

struct DeviceInfo {
  std::string device_id;
  std::string public_key;  // base64url without padding, 43 characters
  std::string key_scope;
};

// Whether the host may sign this message: at most 4096 bytes and beginning
// with the sign-in or the device-registration prefix, line feed included.
bool is_signable_message(std::string_view message);

Result<DeviceInfo> device_info(DeviceState& state);
// The base64url signature (86 characters); NOT_ALLOWED before the key is
// touched when the message may not be signed.
Result<std::string> device_sign(DeviceState& state, std::string_view message);

// device_info, device_sign and app_info.
void register_device_commands(bridge::Registry& registry, DeviceState& state, platform::System& system);

}  // namespace corvane::device
