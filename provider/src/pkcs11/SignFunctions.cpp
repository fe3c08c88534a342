/*
 * Runs the signing operation that a session keeps in its signOperation. startSigning checks the
 * module and session, resolves the key handle and mechanism, and stores a fresh SignOperation
 * under the session's mutex; signUpdate then feeds its hash. sign, signFinal and signRecover lock
 * the session through activeSigning, learn the output length from outputReady, and pass their
 * bytes to completeSigning. completeSigning clears the operation and releases the lock before the
 * module's signer runs, and copies the signature out only when isSignatureOf accepts it.
 */
#include "pkcs11/SignFunctions.h"

#include <exception>
#include <vector>

#include "pkcs11/MechanismTable.h"
#include "pkcs11/ObjectHandles.h"
#include "pkcs11/OutputBuffer.h"
#include "pkcs11/SignatureCheck.h"
#include "zentrak/model/Zentrak.h"
#include "zentrak/provider/Log.h"

namespace zentrak::provider::pkcs11 {

namespace {

// The checks every signing function starts with, in their order: initialised, logged in, an open
// session with an identity.
CK_RV checkSigning(const ModuleView& view) {
    if (!view.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!view.loggedIn) return CKR_USER_NOT_LOGGED_IN;
    if (!view.session || !view.session->identity) return CKR_SESSION_HANDLE_INVALID;
    return CKR_OK;
}

// C_SignInit and C_SignRecoverInit.
CK_RV startSigning(Pkcs11Module& module, const char* function, CK_SESSION_HANDLE session,
                   CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key, bool recover) {
    writeLog(function);
    const ModuleView view = module.view(session);
    if (const CK_RV checked = checkSigning(view); checked != CKR_OK) return checked;
    TokenObject object;
    // Certificates and every other class are refused like an unknown handle. The key is resolved
    // before the mechanism is looked at, so a bad key wins over a null mechanism.
    if (!resolveObject(view.session->identity->keyReferences(), key, view.loggedIn, object) ||
        object.objectClass != CKO_PRIVATE_KEY) {
        return CKR_KEY_HANDLE_INVALID;
    }
    if (!mechanism) return CKR_ARGUMENTS_BAD;
    std::u16string hashName;
    // A recover operation accepts only a mechanism without a hash name.
    if (!signingHashName(mechanism->mechanism, hashName) || (recover && !hashName.empty())) {
        return CKR_MECHANISM_INVALID;
    }
    SignOperation operation;
    operation.active = true;
    operation.hashName = hashName;
    operation.key = object.keyReference;
    if (!hashName.empty()) operation.hash = std::make_shared<Hash>(hashName, 0);
    {
        std::lock_guard<std::mutex> lock(view.session->mutex);
        view.session->signOperation = std::move(operation);
    }
    writeLog(function);
    return CKR_OK;
}

// What a signing step works on: the session (which keeps the identity alive), locked, with an active
// operation.
struct ActiveSigning {
    // Declared before lock so that it is destroyed after it: the mutex is unlocked while the
    // session is still held.
    ModuleView view;
    std::unique_lock<std::mutex> lock;
    SignOperation& operation() { return view.session->signOperation; }
};

CK_RV activeSigning(Pkcs11Module& module, CK_SESSION_HANDLE session, ActiveSigning& signing) {
    signing.view = module.view(session);
    if (const CK_RV checked = checkSigning(signing.view); checked != CKR_OK) return checked;
    // The lock is taken only after the checks. It is kept on every return from here, including
    // CKR_OPERATION_NOT_INITIALIZED, until the caller's ActiveSigning goes away or completeSigning
    // unlocks it.
    signing.lock = std::unique_lock<std::mutex>(signing.view.session->mutex);
    return signing.operation().active ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}

// The signature length (the key's modulus length), the length query and a too small buffer, which leave
// the operation active. False when the call ends here with `result`; a key that cannot give its length
// ends the operation with CKR_GENERAL_ERROR.
bool outputReady(const char* function, ActiveSigning& signing, CK_BYTE_PTR signature,
                 CK_ULONG_PTR signatureLength, CK_ULONG& length, CK_RV& result) {
    try {
        length = signing.operation().key->keyLength();
    } catch (const std::exception& error) {
        writeLog(function, kExceptionText, error.what());
        // The operation ends under the lock that is still held.
        signing.operation() = SignOperation();
        result = CKR_GENERAL_ERROR;
        return false;
    }
    result = checkRoom(signature, signatureLength, length);
    // With a null signature and CKR_OK from checkRoom, the result is false with CKR_OK, so the
    // caller answers the length query without signing. A short buffer returns its own code the
    // same way, and the operation stays active in both cases.
    return result == CKR_OK && signature;
}

// The bytes to sign are ready: the operation ends here, and the approval and the remote signature
// run without the session's lock. The signature reaches the caller's buffer only when it is the key's
// signature of these bytes.
CK_RV completeSigning(Pkcs11Module& module, const char* function, ActiveSigning& signing,
                      const std::vector<uint8_t>& toSign, CK_ULONG length, CK_BYTE_PTR signature,
                      CK_ULONG_PTR signatureLength) {
    // Moved out and reset before unlocking, so the operation has ended even if the signer throws.
    // The key pointer stays valid through view, which keeps the session and its identity alive.
    const SignOperation operation = std::move(signing.operation());
    signing.operation() = SignOperation();
    signing.lock.unlock();
    *signatureLength = length;
    // made always has the key length, and isSignatureOf must find that equal to the size of the
    // certificate's key.
    std::vector<uint8_t> made(length);
    try {
        module.signer()(*operation.key, operation.hashName, toSign.data(), toSign.size(), made.data(),
                        length);
    } catch (const std::exception& error) {
        writeLog(function, kExceptionText, error.what());
        return CKR_GENERAL_ERROR;
    }
    if (!isSignatureOf(operation.key->Certificate, operation.hashName, toSign, made)) {
        writeLog(function, "assinatura recebida nao confere com a chave");
        return CKR_GENERAL_ERROR;
    }
    std::copy(made.begin(), made.end(), signature);
    writeLog(function);
    return CKR_OK;
}

std::vector<uint8_t> finishHash(Hash& hash) {
    std::vector<uint8_t> digest(hash.digestLength());
    hash.finish(digest.data());
    return digest;
}

}  // namespace

CK_RV signInit(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
               CK_OBJECT_HANDLE key) {
    return startSigning(module, "C_SignInit", session, mechanism, key, false);
}

CK_RV signRecoverInit(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                      CK_OBJECT_HANDLE key) {
    return startSigning(module, "C_SignRecoverInit", session, mechanism, key, true);
}

CK_RV signUpdate(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength) {
    writeLog("C_SignUpdate");
    ActiveSigning signing;
    if (const CK_RV active = activeSigning(module, session, signing); active != CKR_OK) return active;
    // A mechanism without a hash cannot be fed in parts, and the operation stays active.
    if (signing.operation().hashName.empty()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    if (!part && partLength) return CKR_ARGUMENTS_BAD;
    signing.operation().hash->update(part, partLength);
    writeLog("C_SignUpdate");
    return CKR_OK;
}

CK_RV sign(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength,
           CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength) {
    constexpr const char* kFunction = "C_Sign";
    writeLog(kFunction);
    ActiveSigning signing;
    if (const CK_RV active = activeSigning(module, session, signing); active != CKR_OK) return active;
    if (!signatureLength || (!data && dataLength)) return CKR_ARGUMENTS_BAD;
    CK_ULONG length = 0;
    if (CK_RV result; !outputReady(kFunction, signing, signature, signatureLength, length, result))
        return result;
    SignOperation& operation = signing.operation();
    // Without a hash name, the data themselves are sent to be signed.
    std::vector<uint8_t> toSign(data, data + dataLength);
    // The hash may already hold parts from signUpdate, so C_Sign signs all of them: updates "ab"
    // followed by C_Sign "c" sign the hash of "abc".
    if (!operation.hashName.empty()) {
        operation.hash->update(data, dataLength);
        toSign = finishHash(*operation.hash);
    }
    return completeSigning(module, kFunction, signing, toSign, length, signature, signatureLength);
}

CK_RV signFinal(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_BYTE_PTR signature,
                CK_ULONG_PTR signatureLength) {
    constexpr const char* kFunction = "C_SignFinal";
    writeLog(kFunction);
    ActiveSigning signing;
    if (const CK_RV active = activeSigning(module, session, signing); active != CKR_OK) return active;
    // Only hashed operations have parts to finish.
    if (signing.operation().hashName.empty()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    if (!signatureLength) return CKR_ARGUMENTS_BAD;
    CK_ULONG length = 0;
    if (CK_RV result; !outputReady(kFunction, signing, signature, signatureLength, length, result))
        return result;
    const std::vector<uint8_t> digest = finishHash(*signing.operation().hash);
    return completeSigning(module, kFunction, signing, digest, length, signature, signatureLength);
}

CK_RV signRecover(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength,
                  CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength) {
    constexpr const char* kFunction = "C_SignRecover";
    writeLog(kFunction);
    ActiveSigning signing;
    if (const CK_RV active = activeSigning(module, session, signing); active != CKR_OK) return active;
    if (!signatureLength || (!data && dataLength)) return CKR_ARGUMENTS_BAD;
    CK_ULONG length = 0;
    if (CK_RV result; !outputReady(kFunction, signing, signature, signatureLength, length, result))
        return result;
    // Tested after outputReady, so a length query on an operation opened by C_SignInit with a hash
    // still answers, and only the signing call is refused.
    if (!signing.operation().hashName.empty()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    return completeSigning(module, kFunction, signing, std::vector<uint8_t>(data, data + dataLength), length,
                           signature, signatureLength);
}

}  // namespace zentrak::provider::pkcs11
