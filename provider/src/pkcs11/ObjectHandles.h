#pragma once
// The token's objects are computed from the key references of the session's identity: key reference
// i is the certificate 950986 + 2i and the RSA private key 950986 + 2i + 1. A private key exists only
// while the module is logged in.
#include <vector>

#include "pkcs11/Cryptoki.h"

namespace zentrak::model {
class KeyReference;
}

namespace zentrak::provider::pkcs11 {

constexpr CK_OBJECT_HANDLE kObjectHandleBase = 950986;

struct TokenObject {
    CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    model::KeyReference* keyReference = nullptr;
};

inline CK_OBJECT_HANDLE certificateHandle(size_t index) {
    return kObjectHandleBase + 2 * index;
}
inline CK_OBJECT_HANDLE privateKeyHandle(size_t index) {
    return kObjectHandleBase + 2 * index + 1;
}

// The object a handle names in the key reference list; false when it names none.
bool resolveObject(const std::vector<model::KeyReference*>& keyReferences, CK_OBJECT_HANDLE handle,
                   bool loggedIn, TokenObject& object);

}  // namespace zentrak::provider::pkcs11
