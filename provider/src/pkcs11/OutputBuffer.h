#pragma once
// The standard's two-call convention for output buffers.
#include "pkcs11/Cryptoki.h"

namespace zentrak::provider::pkcs11 {

// Without a buffer: *length = needed, CKR_OK (a length query). With a buffer smaller than needed:
// *length = needed, CKR_BUFFER_TOO_SMALL. Otherwise CKR_OK and *length is left for the caller.
inline CK_RV checkRoom(CK_BYTE_PTR buffer, CK_ULONG_PTR length, CK_ULONG needed) {
    if (!buffer || *length < needed) {
        *length = needed;
        return buffer ? CKR_BUFFER_TOO_SMALL : CKR_OK;
    }
    return CKR_OK;
}

}  // namespace zentrak::provider::pkcs11
