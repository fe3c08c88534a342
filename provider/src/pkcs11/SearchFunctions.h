#pragma once
// Searching the token's objects. C_FindObjectsInit computes the whole result; C_FindObjects hands it
// out in handle order; a new search replaces an active one.
#include "pkcs11/Cryptoki.h"
#include "pkcs11/Pkcs11Module.h"

namespace zentrak::provider::pkcs11 {

CK_RV findObjectsInit(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes,
                      CK_ULONG count);
CK_RV findObjects(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects,
                  CK_ULONG maxCount, CK_ULONG_PTR count);
CK_RV findObjectsFinal(Pkcs11Module& module, CK_SESSION_HANDLE session);

}  // namespace zentrak::provider::pkcs11
