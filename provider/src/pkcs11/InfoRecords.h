#pragma once
// The module's, the slot's and the token's information records. Text fields are blank-padded, without
// a terminating zero.
#include "pkcs11/Cryptoki.h"

namespace zentrak::provider::pkcs11 {

void fillInfo(CK_INFO& info);
void fillSlotInfo(CK_SLOT_INFO& info);
void fillTokenInfo(CK_TOKEN_INFO& info, CK_ULONG sessionCount);

}  // namespace zentrak::provider::pkcs11
