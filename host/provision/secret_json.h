// JSON that may hold tokens and secrets: the bridge's wiping reader and
// writer, and a text form in a SecureString for provisioning's files and
// requests.
#pragma once

#include <string>

#include "bridge/wiped_json.h"
#include "common/secure_bytes.h"

namespace corvane::provision {

using bridge::WipedJson;
using bridge::wipe_json;
using corvane::wipe_string;

// Compact JSON text of the value in a buffer that wipes itself.
SecureString dump_secret(const bridge::Json& value);

}  // namespace corvane::provision
