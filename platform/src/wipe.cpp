/*
 * Clears memory with OPENSSL_cleanse, skipping null pointers and zero sizes.
 */
#include "platform/wipe.h"

#include <openssl/crypto.h>

namespace platform {

void wipeMemory(void* data, size_t size) {
    if (data && size) OPENSSL_cleanse(data, size);
}

}  // namespace platform
