/*
 * Gives each refused function its fixed answer after one of three levels of checking. The levels
 * are none, the initialisation and session checks, or those checks plus the login. The checks run
 * in that order, and the fixed answer is returned only when all of them pass.
 */
#include "pkcs11/RefusedFunctions.h"

#include "zentrak/provider/Log.h"

namespace zentrak::provider::pkcs11 {

namespace {

// Logs the function, runs the common checks and answers `answer` when they pass.
CK_RV afterSessionCheck(Pkcs11Module& module, const char* function, CK_SESSION_HANDLE session, CK_RV answer) {
    writeLog(function);
    // A failed check returns its own code and skips the second log line, so only calls that pass
    // log twice.
    if (const CK_RV checked = module.view(session).check(); checked != CKR_OK) return checked;
    writeLog(function);
    return answer;
}

}  // namespace

CK_RV refuseCipherInit(Pkcs11Module& module, const char* function, CK_SESSION_HANDLE session) {
    return afterSessionCheck(module, function, session, CKR_MECHANISM_INVALID);
}

CK_RV refuseCipherStep(Pkcs11Module& module, const char* function, CK_SESSION_HANDLE session) {
    return afterSessionCheck(module, function, session, CKR_OPERATION_NOT_INITIALIZED);
}

// Reads no module state, so it gives the same answer even before C_Initialize.
CK_RV refuseUnchecked(const char* function, CK_RV answer) {
    writeLog(function);
    return answer;
}

CK_RV refuseObjectChange(Pkcs11Module& module, const char* function, CK_SESSION_HANDLE session,
                         CK_RV answer) {
    writeLog(function);
    const ModuleView view = module.view(session);
    if (const CK_RV checked = view.check(); checked != CKR_OK) return checked;
    // Login is checked after the session, so an invalid handle is reported even while logged out.
    if (!view.loggedIn) return CKR_USER_NOT_LOGGED_IN;
    writeLog(function);
    return answer;
}

CK_RV refuseSetAttributeValue(Pkcs11Module& module, CK_SESSION_HANDLE session) {
    return afterSessionCheck(module, "C_SetAttributeValue", session, CKR_FUNCTION_NOT_SUPPORTED);
}

}  // namespace zentrak::provider::pkcs11
