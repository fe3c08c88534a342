#pragma once
// Session and login functions. The login is one flag for the whole module: logging in on one session
// logs in all, and it ends with C_Logout on any session, with the last session or C_CloseAllSessions.
// The token has a protected authentication path: C_Login takes only an empty PIN; the user's real PIN
// is asked when a signature is made.
#include "pkcs11/Cryptoki.h"
#include "pkcs11/Pkcs11Module.h"

namespace zentrak::provider::pkcs11 {

CK_RV openSession(Pkcs11Module& module, CK_SLOT_ID slot, CK_FLAGS flags, CK_SESSION_HANDLE_PTR session);
CK_RV closeSession(Pkcs11Module& module, CK_SESSION_HANDLE session);
CK_RV closeAllSessions(Pkcs11Module& module, CK_SLOT_ID slot);
CK_RV getSessionInfo(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info);
CK_RV getOperationState(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_ULONG_PTR stateLength);
CK_RV setOperationState(Pkcs11Module& module, CK_SESSION_HANDLE session);
CK_RV login(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_ULONG pinLength);
CK_RV logout(Pkcs11Module& module, CK_SESSION_HANDLE session);

}  // namespace zentrak::provider::pkcs11
