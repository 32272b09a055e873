/*
 * Zeroes memory through OPENSSL_cleanse, skipping a null pointer or zero size.
 */
#include "common/secure_bytes.h"

#include <openssl/crypto.h>

namespace corvane {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace corvane
