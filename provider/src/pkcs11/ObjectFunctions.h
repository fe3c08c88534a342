#pragma once
// Reading the attributes of the token's objects.
#include "pkcs11/Cryptoki.h"
#include "pkcs11/Pkcs11Module.h"

namespace zentrak::provider::pkcs11 {

// Every template entry is processed; the result is CKR_OK or the code of the last entry that failed.
// A value the certificate cannot give fails its entry with CKR_GENERAL_ERROR (and is logged).
CK_RV getAttributeValue(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_PTR attributes, CK_ULONG count);

}  // namespace zentrak::provider::pkcs11
