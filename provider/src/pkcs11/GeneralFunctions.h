#pragma once
// General-purpose, slot, token and mechanism functions of the module: one slot (8) whose token is
// always present.
#include "pkcs11/Cryptoki.h"
#include "pkcs11/Pkcs11Module.h"

namespace zentrak::provider::pkcs11 {

// Accepts the standard's arguments: the module locks with the operating system's primitives, so
// application mutex functions are refused (CKR_CANT_LOCK) unless CKF_OS_LOCKING_OK allows OS locking.
// A second call is accepted.
CK_RV initialize(Pkcs11Module& module, CK_VOID_PTR initArgs);
CK_RV finalize(Pkcs11Module& module, CK_VOID_PTR reserved);
CK_RV getInfo(Pkcs11Module& module, CK_INFO_PTR info);
CK_RV getSlotList(Pkcs11Module& module, CK_SLOT_ID_PTR slotList, CK_ULONG_PTR count);
CK_RV getSlotInfo(Pkcs11Module& module, CK_SLOT_ID slot, CK_SLOT_INFO_PTR info);
CK_RV getTokenInfo(Pkcs11Module& module, CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info);
CK_RV getMechanismList(Pkcs11Module& module, CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count);
CK_RV getMechanismInfo(Pkcs11Module& module, CK_SLOT_ID slot, CK_MECHANISM_TYPE type,
                       CK_MECHANISM_INFO_PTR info);

}  // namespace zentrak::provider::pkcs11
