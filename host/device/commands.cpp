// The commands of this module, registered by name; their bodies call the
// state's functions.
#include "device/app_info.h"
#include "device/device_state.h"

namespace corvane::device {

using bridge::ErrorCode;
using bridge::fail;

// The lambdas capture state and system by reference, so both must outlive the registry and any
// dispatcher using it.
void register_device_commands(bridge::Registry& registry, DeviceState& state, platform::System& system) {
  registry.add("device_info", [&state](bridge::Invocation&) -> bridge::Outcome {
    auto info = device_info(state);
    if (!info) return fail(info.error());
    return bridge::Json{{"deviceId", info->device_id},
                        {"devicePublicKey", info->public_key},
                        {"keyScope", info->key_scope}};
  });
  registry.add("device_sign", [&state](bridge::Invocation& in) -> bridge::Outcome {
    // The message is taken as secret text into a SecureString instead of an ordinary string.
    const SecureString message = in.secret_text("message");
    auto signature = device_sign(state, message.str());
    if (!signature) return fail(signature.error());
    // On success the reply is just the base64url signature as a JSON string.
    return bridge::Json(*signature);
  });
  registry.add("app_info", [&system](bridge::Invocation&) -> bridge::Outcome {
    return to_json(app_info(system.facts()));
  });
}

}  // namespace corvane::device
