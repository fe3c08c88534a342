#pragma once
// Digesting with the local hash: CKM_SHA_1, CKM_SHA256, CKM_SHA384 and CKM_SHA512, one running digest
// per session.
#include "pkcs11/Cryptoki.h"
#include "pkcs11/Pkcs11Module.h"

namespace zentrak::provider::pkcs11 {

CK_RV digestInit(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism);
CK_RV digest(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength,
             CK_BYTE_PTR digest, CK_ULONG_PTR digestLength);
CK_RV digestUpdate(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength);
CK_RV digestKey(Pkcs11Module& module, CK_SESSION_HANDLE session);
CK_RV digestFinal(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_BYTE_PTR digest,
                  CK_ULONG_PTR digestLength);

}  // namespace zentrak::provider::pkcs11
