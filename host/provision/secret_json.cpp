/*
 * Serializes JSON through the bridge's wiping writer into a self-wiping SecureString.
 */
#include "provision/secret_json.h"

namespace corvane::provision {

SecureString dump_secret(const bridge::Json& value) {
  const SecureText text = bridge::dump_wiped(value);
  return SecureString(text.view());
}

}  // namespace corvane::provision
