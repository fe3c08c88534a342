/*
 * On destruction, frees the NCrypt key only when callerMustFree is set, and releases any provider
 * context that is held.
 */
#include "varn/signer/WindowsPrivateKeyRef.h"

namespace varn::signer {

WindowsPrivateKeyRef::~WindowsPrivateKeyRef() {
    if (ncryptKey != 0 && callerMustFree) NCryptFreeObject(ncryptKey);
    if (cryptProvider != 0) CryptReleaseContext(cryptProvider, 0);
}

}  // namespace varn::signer
