/*
 * Carries out the session and login calls on Pkcs11Module. Calls given a session handle validate
 * it through module.view(session).check() before looking at any other argument. Calls given a slot
 * check initialization and kSlotId. Each call logs its name on entry and again on success.
 */
#include "pkcs11/SessionFunctions.h"

#include "zentrak/provider/Log.h"

namespace zentrak::provider::pkcs11 {

CK_RV openSession(Pkcs11Module& module, CK_SLOT_ID slot, CK_FLAGS flags, CK_SESSION_HANDLE_PTR session) {
    writeLog("C_OpenSession");
    if (!module.initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!session) return CKR_ARGUMENTS_BAD;
    if (slot != kSlotId) return CKR_SLOT_ID_INVALID;
    // Only the serial flag is checked; CKF_RW_SESSION is neither required nor refused here.
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    const CK_RV opened = module.openSession(*session);
    if (opened != CKR_OK) return opened;
    writeLog("C_OpenSession");
    return CKR_OK;
}

CK_RV closeSession(Pkcs11Module& module, CK_SESSION_HANDLE session) {
    writeLog("C_CloseSession");
    const CK_RV checked = module.view(session).check();
    if (checked != CKR_OK) return checked;
    // A handle that passed check but that closeSession cannot remove still gets
    // CKR_SESSION_HANDLE_INVALID.
    if (!module.closeSession(session)) return CKR_SESSION_HANDLE_INVALID;
    writeLog("C_CloseSession");
    return CKR_OK;
}

CK_RV closeAllSessions(Pkcs11Module& module, CK_SLOT_ID slot) {
    writeLog("C_CloseAllSessions");
    if (!module.initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot != kSlotId) return CKR_SLOT_ID_INVALID;
    module.closeAllSessions();
    writeLog("C_CloseAllSessions");
    return CKR_OK;
}

CK_RV getSessionInfo(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
    writeLog("C_GetSessionInfo");
    const ModuleView view = module.view(session);
    if (const CK_RV checked = view.check(); checked != CKR_OK) return checked;
    if (!info) return CKR_ARGUMENTS_BAD;
    info->slotID = kSlotId;
    // The state follows the module-wide login, and it is always one of the read-only states.
    info->state = view.loggedIn ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
    info->flags = CKF_SERIAL_SESSION;
    info->ulDeviceError = 0;
    writeLog("C_GetSessionInfo");
    return CKR_OK;
}

CK_RV getOperationState(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_ULONG_PTR stateLength) {
    writeLog("C_GetOperationState");
    if (const CK_RV checked = module.view(session).check(); checked != CKR_OK) return checked;
    // After the checks, the answer is always CKR_STATE_UNSAVEABLE; stateLength is tested but never
    // written.
    if (!stateLength) return CKR_ARGUMENTS_BAD;
    writeLog("C_GetOperationState");
    return CKR_STATE_UNSAVEABLE;
}

CK_RV setOperationState(Pkcs11Module& module, CK_SESSION_HANDLE session) {
    writeLog("C_SetOperationState");
    if (const CK_RV checked = module.view(session).check(); checked != CKR_OK) return checked;
    writeLog("C_SetOperationState");
    // No saved state is ever accepted.
    return CKR_SAVED_STATE_INVALID;
}

CK_RV login(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_ULONG pinLength) {
    writeLog("C_Login");
    const ModuleView view = module.view(session);
    if (const CK_RV checked = view.check(); checked != CKR_OK) return checked;
    if (view.loggedIn) return CKR_USER_ALREADY_LOGGED_IN;
    // Only the length of the PIN reaches here, and any non-empty PIN is refused.
    if (pinLength != 0) return CKR_PIN_INCORRECT;
    // A false from logIn gets the same code as a login already found in the view.
    if (!module.logIn()) return CKR_USER_ALREADY_LOGGED_IN;
    writeLog("C_Login");
    return CKR_OK;
}

CK_RV logout(Pkcs11Module& module, CK_SESSION_HANDLE session) {
    writeLog("C_Logout");
    if (const CK_RV checked = module.view(session).check(); checked != CKR_OK) return checked;
    if (!module.logOut()) return CKR_USER_NOT_LOGGED_IN;
    writeLog("C_Logout");
    return CKR_OK;
}

}  // namespace zentrak::provider::pkcs11
