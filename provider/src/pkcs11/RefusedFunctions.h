#pragma once
// The functions the token refuses: it cannot encrypt, decrypt, verify, make or change objects, manage
// keys or make random numbers. Each answers a fixed code after its checks.
#include "pkcs11/Cryptoki.h"
#include "pkcs11/Pkcs11Module.h"

namespace zentrak::provider::pkcs11 {

// C_EncryptInit, C_DecryptInit: CKR_MECHANISM_INVALID on an open session.
CK_RV refuseCipherInit(Pkcs11Module& module, const char* function, CK_SESSION_HANDLE session);
// The other encryption and decryption steps: CKR_OPERATION_NOT_INITIALIZED on an open session.
CK_RV refuseCipherStep(Pkcs11Module& module, const char* function, CK_SESSION_HANDLE session);
// Without any check, one log line: verification, dual functions, key management, random numbers,
// C_GetFunctionStatus and C_CancelFunction (CKR_GENERAL_ERROR); C_InitToken, C_SetPIN and
// C_WaitForSlotEvent (CKR_FUNCTION_NOT_SUPPORTED); C_InitPIN (CKR_PIN_INVALID).
CK_RV refuseUnchecked(const char* function, CK_RV answer);
// C_CreateObject, C_CopyObject, C_DestroyObject (CKR_DOMAIN_PARAMS_INVALID) and C_GetObjectSize
// (CKR_INFORMATION_SENSITIVE), after the session and login checks.
CK_RV refuseObjectChange(Pkcs11Module& module, const char* function, CK_SESSION_HANDLE session, CK_RV answer);
// C_SetAttributeValue: CKR_FUNCTION_NOT_SUPPORTED on an open session.
CK_RV refuseSetAttributeValue(Pkcs11Module& module, CK_SESSION_HANDLE session);

}  // namespace zentrak::provider::pkcs11
