// The PKCS#11 exports: one short bridge per function over the module's C++ core (pkcs11/), and the
// function list that C_GetFunctionList hands out. No exception crosses a bridge: one that escapes the
// core is logged and answered with CKR_GENERAL_ERROR.
#include <exception>

#include "pkcs11/DigestFunctions.h"
#include "pkcs11/GeneralFunctions.h"
#include "pkcs11/ObjectFunctions.h"
#include "pkcs11/Pkcs11Module.h"
#include "pkcs11/RefusedFunctions.h"
#include "pkcs11/SearchFunctions.h"
#include "pkcs11/SessionFunctions.h"
#include "pkcs11/SignFunctions.h"
#include "platform/forksafe.h"
#include "zentrak/provider/Exports.h"
#include "zentrak/provider/Log.h"

namespace {

namespace p11 = zentrak::provider::pkcs11;
using zentrak::provider::writeLog;

// Runs call(module) for the export `function`; the host does not fork meanwhile but where the call
// waits for the network or the user.
template <typename Call>
CK_RV bridge(const char* function, Call&& call) noexcept {
    // The whole call, module lookup included, is inside the try. The function is noexcept, so any
    // exception that escaped would end the host process.
    try {
        // Held until the try block is left, whether by return or by throw.
        const platform::NoForkScope noFork;
        p11::Pkcs11Module* const module = p11::Pkcs11Module::instance();
        // instance() is looked up on every call, so a call made while the library unloads sees the
        // null.
        if (!module) return CKR_CRYPTOKI_NOT_INITIALIZED;  // the library is being unloaded
        // The lambda captures the export's arguments by reference. It runs before bridge returns,
        // so they are still alive.
        return call(*module);
    } catch (const std::exception& error) {
        // Standard exceptions are logged with their what() text and fall through to
        // CKR_GENERAL_ERROR.
        writeLog(function, zentrak::provider::kExceptionText, error.what());
    } catch (...) {
        // Anything else is logged as "unknown".
        writeLog(function, zentrak::provider::kExceptionText, "unknown");
    }
    // Reached only through one of the catches.
    return CKR_GENERAL_ERROR;
}

// The functions are declared by the PKCS#11 header.
CK_FUNCTION_LIST functionList = {
    {2, 20},
    C_Initialize,
    C_Finalize,
    C_GetInfo,
    C_GetFunctionList,
    C_GetSlotList,
    C_GetSlotInfo,
    C_GetTokenInfo,
    C_GetMechanismList,
    C_GetMechanismInfo,
    C_InitToken,
    C_InitPIN,
    C_SetPIN,
    C_OpenSession,
    C_CloseSession,
    C_CloseAllSessions,
    C_GetSessionInfo,
    C_GetOperationState,
    C_SetOperationState,
    C_Login,
    C_Logout,
    C_CreateObject,
    C_CopyObject,
    C_DestroyObject,
    C_GetObjectSize,
    C_GetAttributeValue,
    C_SetAttributeValue,
    C_FindObjectsInit,
    C_FindObjects,
    C_FindObjectsFinal,
    C_EncryptInit,
    C_Encrypt,
    C_EncryptUpdate,
    C_EncryptFinal,
    C_DecryptInit,
    C_Decrypt,
    C_DecryptUpdate,
    C_DecryptFinal,
    C_DigestInit,
    C_Digest,
    C_DigestUpdate,
    C_DigestKey,
    C_DigestFinal,
    C_SignInit,
    C_Sign,
    C_SignUpdate,
    C_SignFinal,
    C_SignRecoverInit,
    C_SignRecover,
    C_VerifyInit,
    C_Verify,
    C_VerifyUpdate,
    C_VerifyFinal,
    C_VerifyRecoverInit,
    C_VerifyRecover,
    C_DigestEncryptUpdate,
    C_DecryptDigestUpdate,
    C_SignEncryptUpdate,
    C_DecryptVerifyUpdate,
    C_GenerateKey,
    C_GenerateKeyPair,
    C_WrapKey,
    C_UnwrapKey,
    C_DeriveKey,
    C_SeedRandom,
    C_GenerateRandom,
    C_GetFunctionStatus,
    C_CancelFunction,
    C_WaitForSlotEvent,
};

}  // namespace

extern "C" {

// Even C_Initialize goes through bridge, so it needs an existing module instance and gets
// CKR_CRYPTOKI_NOT_INITIALIZED without one. pInitArgs is passed on unchanged.
CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    return bridge("C_Initialize",
                  [&](p11::Pkcs11Module& module) { return p11::initialize(module, pInitArgs); });
}
// pReserved is passed on for the core to judge.
CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    return bridge("C_Finalize", [&](p11::Pkcs11Module& module) { return p11::finalize(module, pReserved); });
}
CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
    return bridge("C_GetInfo", [&](p11::Pkcs11Module& module) { return p11::getInfo(module, pInfo); });
}
// Not bridged: it takes no NoForkScope and does no module lookup, so it answers even when
// Pkcs11Module::instance() is null and never returns CKR_CRYPTOKI_NOT_INITIALIZED.
CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
    writeLog("C_GetFunctionList");
    // Only a null out pointer is refused. The list handed out is the file's static functionList,
    // which stays valid as long as the library is loaded.
    if (!ppFunctionList) return CKR_ARGUMENTS_BAD;
    *ppFunctionList = &functionList;
    writeLog("C_GetFunctionList");
    return CKR_OK;
}

// The tokenPresent flag is not forwarded; getSlotList sees only the buffer and the count.
CK_RV C_GetSlotList(CK_BBOOL, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    return bridge("C_GetSlotList",
                  [&](p11::Pkcs11Module& module) { return p11::getSlotList(module, pSlotList, pulCount); });
}
// The slot number is checked by the core, not here.
CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    return bridge("C_GetSlotInfo",
                  [&](p11::Pkcs11Module& module) { return p11::getSlotInfo(module, slotID, pInfo); });
}
// As for C_GetSlotInfo, the slot is passed through unchecked.
CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    return bridge("C_GetTokenInfo",
                  [&](p11::Pkcs11Module& module) { return p11::getTokenInfo(module, slotID, pInfo); });
}
// The buffer and count pass through unchanged, so the length-query convention is left to
// getMechanismList.
CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
    return bridge("C_GetMechanismList", [&](p11::Pkcs11Module& module) {
        return p11::getMechanismList(module, slotID, pMechanismList, pulCount);
    });
}
CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    return bridge("C_GetMechanismInfo", [&](p11::Pkcs11Module& module) {
        return p11::getMechanismInfo(module, slotID, type, pInfo);
    });
}
// Not bridged, and no argument is read; the code handed to refuseUnchecked is
// CKR_FUNCTION_NOT_SUPPORTED.
CK_RV C_InitToken(CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) {
    return p11::refuseUnchecked("C_InitToken", CKR_FUNCTION_NOT_SUPPORTED);
}
// The PIN is never set: C_InitPIN is refused with CKR_PIN_INVALID rather than as unsupported.
CK_RV C_InitPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG) {
    return p11::refuseUnchecked("C_InitPIN", CKR_PIN_INVALID);
}
// Like C_InitToken, refused without reading its arguments.
CK_RV C_SetPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG) {
    return p11::refuseUnchecked("C_SetPIN", CKR_FUNCTION_NOT_SUPPORTED);
}
// pApplication and Notify are dropped, so the core never holds a callback into the application.
CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                    CK_SESSION_HANDLE_PTR phSession) {
    return bridge("C_OpenSession", [&](p11::Pkcs11Module& module) {
        return p11::openSession(module, slotID, flags, phSession);
    });
}
// An invalid handle is answered by the view's check before closeSession is tried.
CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    return bridge("C_CloseSession",
                  [&](p11::Pkcs11Module& module) { return p11::closeSession(module, hSession); });
}
CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    return bridge("C_CloseAllSessions",
                  [&](p11::Pkcs11Module& module) { return p11::closeAllSessions(module, slotID); });
}
// pInfo is checked only after the session, inside getSessionInfo.
CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    return bridge("C_GetSessionInfo",
                  [&](p11::Pkcs11Module& module) { return p11::getSessionInfo(module, hSession, pInfo); });
}
// The state buffer is dropped. Only the length pointer reaches the core, which never writes it.
CK_RV C_GetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR pulOperationStateLen) {
    return bridge("C_GetOperationState", [&](p11::Pkcs11Module& module) {
        return p11::getOperationState(module, hSession, pulOperationStateLen);
    });
}
// The saved state and both key handles are dropped; only the session reaches the core.
CK_RV C_SetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE,
                          CK_OBJECT_HANDLE) {
    return bridge("C_SetOperationState",
                  [&](p11::Pkcs11Module& module) { return p11::setOperationState(module, hSession); });
}
// The user type and the PIN bytes are dropped, and the core sees only the PIN length. Any user
// type therefore logs in the same way, and no PIN content is ever read.
CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG ulPinLen) {
    return bridge("C_Login",
                  [&](p11::Pkcs11Module& module) { return p11::login(module, hSession, ulPinLen); });
}
CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    return bridge("C_Logout", [&](p11::Pkcs11Module& module) { return p11::logout(module, hSession); });
}
// Object creation, copy and destruction all go to refuseObjectChange with
// CKR_DOMAIN_PARAMS_INVALID. The template and handles are never read; only the session is passed.
CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return bridge("C_CreateObject", [&](p11::Pkcs11Module& module) {
        return p11::refuseObjectChange(module, "C_CreateObject", hSession, CKR_DOMAIN_PARAMS_INVALID);
    });
}
CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                   CK_OBJECT_HANDLE_PTR) {
    return bridge("C_CopyObject", [&](p11::Pkcs11Module& module) {
        return p11::refuseObjectChange(module, "C_CopyObject", hSession, CKR_DOMAIN_PARAMS_INVALID);
    });
}
CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE) {
    return bridge("C_DestroyObject", [&](p11::Pkcs11Module& module) {
        return p11::refuseObjectChange(module, "C_DestroyObject", hSession, CKR_DOMAIN_PARAMS_INVALID);
    });
}
// Takes the same path as the object changes, but with CKR_INFORMATION_SENSITIVE.
CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ULONG_PTR) {
    return bridge("C_GetObjectSize", [&](p11::Pkcs11Module& module) {
        return p11::refuseObjectChange(module, "C_GetObjectSize", hSession, CKR_INFORMATION_SENSITIVE);
    });
}
// The template is handed to the core unchanged, so its pointers and lengths are judged there.
CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount) {
    return bridge("C_GetAttributeValue", [&](p11::Pkcs11Module& module) {
        return p11::getAttributeValue(module, hSession, hObject, pTemplate, ulCount);
    });
}
// Only the session reaches refuseSetAttributeValue; the object and template are dropped.
CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) {
    return bridge("C_SetAttributeValue",
                  [&](p11::Pkcs11Module& module) { return p11::refuseSetAttributeValue(module, hSession); });
}
// The template goes to findObjectsInit as given, so a null template with a non-zero count is left
// for the core.
CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return bridge("C_FindObjectsInit", [&](p11::Pkcs11Module& module) {
        return p11::findObjectsInit(module, hSession, pTemplate, ulCount);
    });
}
// The output buffer, its capacity and the count pointer pass through unchanged.
CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                    CK_ULONG_PTR pulObjectCount) {
    return bridge("C_FindObjects", [&](p11::Pkcs11Module& module) {
        return p11::findObjects(module, hSession, phObject, ulMaxObjectCount, pulObjectCount);
    });
}
// Only the session is needed to end a search.
CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    return bridge("C_FindObjectsFinal",
                  [&](p11::Pkcs11Module& module) { return p11::findObjectsFinal(module, hSession); });
}
// The mechanism and key are dropped. Encryption and decryption starts share refuseCipherInit and
// differ only in the function name.
CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return bridge("C_EncryptInit", [&](p11::Pkcs11Module& module) {
        return p11::refuseCipherInit(module, "C_EncryptInit", hSession);
    });
}
// Every encrypt and decrypt step goes to refuseCipherStep with only the session.
CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return bridge("C_Encrypt", [&](p11::Pkcs11Module& module) {
        return p11::refuseCipherStep(module, "C_Encrypt", hSession);
    });
}
CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return bridge("C_EncryptUpdate", [&](p11::Pkcs11Module& module) {
        return p11::refuseCipherStep(module, "C_EncryptUpdate", hSession);
    });
}
CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR) {
    return bridge("C_EncryptFinal", [&](p11::Pkcs11Module& module) {
        return p11::refuseCipherStep(module, "C_EncryptFinal", hSession);
    });
}
CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return bridge("C_DecryptInit", [&](p11::Pkcs11Module& module) {
        return p11::refuseCipherInit(module, "C_DecryptInit", hSession);
    });
}
CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return bridge("C_Decrypt", [&](p11::Pkcs11Module& module) {
        return p11::refuseCipherStep(module, "C_Decrypt", hSession);
    });
}
CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return bridge("C_DecryptUpdate", [&](p11::Pkcs11Module& module) {
        return p11::refuseCipherStep(module, "C_DecryptUpdate", hSession);
    });
}
CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR) {
    return bridge("C_DecryptFinal", [&](p11::Pkcs11Module& module) {
        return p11::refuseCipherStep(module, "C_DecryptFinal", hSession);
    });
}
// The digest exports forward their arguments to the core's digest functions.
CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    return bridge("C_DigestInit",
                  [&](p11::Pkcs11Module& module) { return p11::digestInit(module, hSession, pMechanism); });
}
CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
               CK_ULONG_PTR pulDigestLen) {
    return bridge("C_Digest", [&](p11::Pkcs11Module& module) {
        return p11::digest(module, hSession, pData, ulDataLen, pDigest, pulDigestLen);
    });
}
CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return bridge("C_DigestUpdate", [&](p11::Pkcs11Module& module) {
        return p11::digestUpdate(module, hSession, pPart, ulPartLen);
    });
}
// The key handle is dropped; digestKey sees only the session.
CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE) {
    return bridge("C_DigestKey", [&](p11::Pkcs11Module& module) { return p11::digestKey(module, hSession); });
}
CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
    return bridge("C_DigestFinal", [&](p11::Pkcs11Module& module) {
        return p11::digestFinal(module, hSession, pDigest, pulDigestLen);
    });
}
// The signing exports pass all their arguments to the core's sign functions, and the session's
// single SignOperation ties them together.
CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return bridge("C_SignInit", [&](p11::Pkcs11Module& module) {
        return p11::signInit(module, hSession, pMechanism, hKey);
    });
}
// A null pSignature returns whatever checkRoom answers and leaves the operation active.
CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
             CK_ULONG_PTR pulSignatureLen) {
    return bridge("C_Sign", [&](p11::Pkcs11Module& module) {
        return p11::sign(module, hSession, pData, ulDataLen, pSignature, pulSignatureLen);
    });
}
// Parts reach signUpdate unchanged; a null part is allowed there only with length zero.
CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return bridge("C_SignUpdate", [&](p11::Pkcs11Module& module) {
        return p11::signUpdate(module, hSession, pPart, ulPartLen);
    });
}
// signFinal refuses an operation started without a hash.
CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    return bridge("C_SignFinal", [&](p11::Pkcs11Module& module) {
        return p11::signFinal(module, hSession, pSignature, pulSignatureLen);
    });
}
// signRecoverInit refuses any mechanism that has a hash name.
CK_RV C_SignRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return bridge("C_SignRecoverInit", [&](p11::Pkcs11Module& module) {
        return p11::signRecoverInit(module, hSession, pMechanism, hKey);
    });
}
// The data are signed as given, without hashing.
CK_RV C_SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                    CK_ULONG_PTR pulSignatureLen) {
    return bridge("C_SignRecover", [&](p11::Pkcs11Module& module) {
        return p11::signRecover(module, hSession, pData, ulDataLen, pSignature, pulSignatureLen);
    });
}
// Verification is never offered. These exports are not bridged and hand CKR_GENERAL_ERROR to
// refuseUnchecked without reading their arguments.
CK_RV C_VerifyInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return p11::refuseUnchecked("C_VerifyInit", CKR_GENERAL_ERROR);
}
CK_RV C_Verify(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) {
    return p11::refuseUnchecked("C_Verify", CKR_GENERAL_ERROR);
}
CK_RV C_VerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
    return p11::refuseUnchecked("C_VerifyUpdate", CKR_GENERAL_ERROR);
}
CK_RV C_VerifyFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
    return p11::refuseUnchecked("C_VerifyFinal", CKR_GENERAL_ERROR);
}
CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return p11::refuseUnchecked("C_VerifyRecoverInit", CKR_GENERAL_ERROR);
}
CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return p11::refuseUnchecked("C_VerifyRecover", CKR_GENERAL_ERROR);
}
// The dual-function updates are refused the same way.
CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return p11::refuseUnchecked("C_DigestEncryptUpdate", CKR_GENERAL_ERROR);
}
CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return p11::refuseUnchecked("C_DecryptDigestUpdate", CKR_GENERAL_ERROR);
}
CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return p11::refuseUnchecked("C_SignEncryptUpdate", CKR_GENERAL_ERROR);
}
CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return p11::refuseUnchecked("C_DecryptVerifyUpdate", CKR_GENERAL_ERROR);
}
// Key generation, wrapping, unwrapping and derivation are refused with CKR_GENERAL_ERROR, and no
// session reaches the refusal.
CK_RV C_GenerateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return p11::refuseUnchecked("C_GenerateKey", CKR_GENERAL_ERROR);
}
CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR,
                        CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR) {
    return p11::refuseUnchecked("C_GenerateKeyPair", CKR_GENERAL_ERROR);
}
CK_RV C_WrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR,
                CK_ULONG_PTR) {
    return p11::refuseUnchecked("C_WrapKey", CKR_GENERAL_ERROR);
}
CK_RV C_UnwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG,
                  CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return p11::refuseUnchecked("C_UnwrapKey", CKR_GENERAL_ERROR);
}
CK_RV C_DeriveKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                  CK_OBJECT_HANDLE_PTR) {
    return p11::refuseUnchecked("C_DeriveKey", CKR_GENERAL_ERROR);
}
// Random seeding and generation are refused the same way.
CK_RV C_SeedRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
    return p11::refuseUnchecked("C_SeedRandom", CKR_GENERAL_ERROR);
}
CK_RV C_GenerateRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
    return p11::refuseUnchecked("C_GenerateRandom", CKR_GENERAL_ERROR);
}
// Function status and cancellation get CKR_GENERAL_ERROR too.
CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) {
    return p11::refuseUnchecked("C_GetFunctionStatus", CKR_GENERAL_ERROR);
}
CK_RV C_CancelFunction(CK_SESSION_HANDLE) {
    return p11::refuseUnchecked("C_CancelFunction", CKR_GENERAL_ERROR);
}
// Unlike the refusals just above, it answers CKR_FUNCTION_NOT_SUPPORTED; its flags, slot pointer
// and reserved pointer are never read.
CK_RV C_WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR) {
    return p11::refuseUnchecked("C_WaitForSlotEvent", CKR_FUNCTION_NOT_SUPPORTED);
}

}  // extern "C"
