#pragma once
// Signing with the token's private keys: the data are hashed locally when the mechanism names a hash,
// the user approves when the key needs it, and the key's service makes the signature. Each session
// has one signing operation; it ends with the signature or its failure (CKR_GENERAL_ERROR), not with a
// length query or a too small buffer. No lock is held while the user or the service is waited for.
#include "pkcs11/Cryptoki.h"
#include "pkcs11/Pkcs11Module.h"

namespace zentrak::provider::pkcs11 {

CK_RV signInit(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
               CK_OBJECT_HANDLE key);
CK_RV signUpdate(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength);
CK_RV sign(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength,
           CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength);
CK_RV signFinal(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_BYTE_PTR signature,
                CK_ULONG_PTR signatureLength);
// Only CKM_RSA_PKCS. A Lumora key is approved as for C_Sign.
CK_RV signRecoverInit(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                      CK_OBJECT_HANDLE key);
CK_RV signRecover(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength,
                  CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength);

}  // namespace zentrak::provider::pkcs11
