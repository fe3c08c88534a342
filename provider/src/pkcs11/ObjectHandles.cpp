/*
 * Maps an object handle back to its key reference and class; it is the inverse of
 * certificateHandle and privateKeyHandle.
 */
#include "pkcs11/ObjectHandles.h"

namespace zentrak::provider::pkcs11 {

bool resolveObject(const std::vector<model::KeyReference*>& keyReferences, CK_OBJECT_HANDLE handle,
                   bool loggedIn, TokenObject& object) {
    // This check also keeps the unsigned subtraction below from wrapping.
    if (handle < kObjectHandleBase) return false;
    const CK_OBJECT_HANDLE index = (handle - kObjectHandleBase) / 2;
    if (index >= keyReferences.size()) return false;
    // Example: handle 950989 gives offset 3 and index 1, and 3 is odd, so it is the private key of
    // key reference 1.
    const bool privateKey = (handle - kObjectHandleBase) % 2 == 1;
    if (privateKey && !loggedIn) return false;
    object.objectClass = privateKey ? CKO_PRIVATE_KEY : CKO_CERTIFICATE;
    object.keyReference = keyReferences[index];
    return true;
}

}  // namespace zentrak::provider::pkcs11
