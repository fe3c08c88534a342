/*
 * Implements the PKCS#11 digest calls on a session's Hash. digestInit replaces any earlier digest
 * with a new one and marks it active. digestUpdate feeds parts, and digest or digestFinal finish
 * it, after which the session holds no digest. Each call after init reaches the session through
 * activeDigest, which holds the session's mutex for the rest of the call, so calls on one session
 * do not interleave. A length query or a too small buffer leaves the operation active so the
 * caller can retry.
 */
#include "pkcs11/DigestFunctions.h"

#include "pkcs11/MechanismTable.h"
#include "pkcs11/OutputBuffer.h"
#include "zentrak/provider/Log.h"

namespace zentrak::provider::pkcs11 {

namespace {

// The session's digest, locked; CKR_OK only when a digest is active.
CK_RV activeDigest(Pkcs11Module& module, CK_SESSION_HANDLE handle, std::shared_ptr<Session>& session,
                   std::unique_lock<std::mutex>& lock) {
    // The view's check rejects a bad module state or session handle before the session is used.
    const ModuleView view = module.view(handle);
    if (const CK_RV checked = view.check(); checked != CKR_OK) return checked;
    session = view.session;
    // The lock is moved out to the caller and is released only when the caller returns.
    lock = std::unique_lock<std::mutex>(session->mutex);
    return session->digestActive ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}

void update(Session& session, const CK_BYTE* part, CK_ULONG length) {
    writeLog("C_DigestUpdate");
    session.digestHash->update(part, length);
    writeLog("C_DigestUpdate");
}

// With room for the digest: finishes it and ends the operation.
void finish(Session& session, CK_BYTE_PTR digest, CK_ULONG_PTR digestLength) {
    writeLog("C_DigestFinal");
    session.digestHash->finish(digest);
    *digestLength = session.digestHash->digestLength();
    // Clearing both the flag and the hash ends the operation, so any further call gets
    // CKR_OPERATION_NOT_INITIALIZED.
    session.digestActive = false;
    session.digestHash.reset();
    writeLog("C_DigestFinal");
}

}  // namespace

CK_RV digestInit(Pkcs11Module& module, CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism) {
    writeLog("C_DigestInit");
    const ModuleView view = module.view(handle);
    if (const CK_RV checked = view.check(); checked != CKR_OK) return checked;
    if (!mechanism) return CKR_ARGUMENTS_BAD;
    std::u16string hashName;
    // Mechanisms without a digest name are refused before the session is touched.
    if (!digestHashName(mechanism->mechanism, hashName)) return CKR_MECHANISM_INVALID;
    auto hash = std::make_shared<Hash>(hashName, 0);
    {
        // The mutex is held only for the swap; a digest already in progress is replaced and its
        // state is lost.
        std::lock_guard<std::mutex> lock(view.session->mutex);
        view.session->digestHash = std::move(hash);
        view.session->digestActive = true;
    }
    writeLog("C_DigestInit");
    return CKR_OK;
}

CK_RV digest(Pkcs11Module& module, CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength,
             CK_BYTE_PTR digest, CK_ULONG_PTR digestLength) {
    writeLog("C_Digest");
    std::shared_ptr<Session> session;
    std::unique_lock<std::mutex> lock;
    if (const CK_RV active = activeDigest(module, handle, session, lock); active != CKR_OK) return active;
    // Null data is allowed with a zero length, which digests empty input.
    if (!digestLength || (!data && dataLength)) return CKR_ARGUMENTS_BAD;
    const CK_RV room = checkRoom(digest, digestLength, session->digestHash->digestLength());
    // With a null digest buffer the call returns checkRoom's status before hashing anything,
    // leaving the digest active for the real call.
    if (room != CKR_OK || !digest) return room;
    update(*session, data, dataLength);
    finish(*session, digest, digestLength);
    writeLog("C_Digest");
    return CKR_OK;
}

CK_RV digestUpdate(Pkcs11Module& module, CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG partLength) {
    std::shared_ptr<Session> session;
    std::unique_lock<std::mutex> lock;
    if (const CK_RV active = activeDigest(module, handle, session, lock); active != CKR_OK) {
        writeLog("C_DigestUpdate");
        return active;
    }
    // As in digest, a null part is accepted only with a zero length.
    if (!part && partLength) {
        writeLog("C_DigestUpdate");
        return CKR_ARGUMENTS_BAD;
    }
    update(*session, part, partLength);
    return CKR_OK;
}

CK_RV digestKey(Pkcs11Module& module, CK_SESSION_HANDLE handle) {
    std::shared_ptr<Session> session;
    std::unique_lock<std::mutex> lock;
    if (const CK_RV active = activeDigest(module, handle, session, lock); active != CKR_OK) return active;
    writeLog("C_DigestKey");
    // Keys cannot be digested. With an active digest the call always answers
    // CKR_KEY_HANDLE_INVALID and leaves the digest as it was.
    return CKR_KEY_HANDLE_INVALID;
}

CK_RV digestFinal(Pkcs11Module& module, CK_SESSION_HANDLE handle, CK_BYTE_PTR digest,
                  CK_ULONG_PTR digestLength) {
    std::shared_ptr<Session> session;
    std::unique_lock<std::mutex> lock;
    if (const CK_RV active = activeDigest(module, handle, session, lock); active != CKR_OK) {
        writeLog("C_DigestFinal");
        return active;
    }
    // A null digestLength gives CKR_ARGUMENTS_BAD, checked after the active test, so an inactive
    // digest is reported first.
    const CK_RV room = digestLength ? checkRoom(digest, digestLength, session->digestHash->digestLength())
                                    : CKR_ARGUMENTS_BAD;
    if (room != CKR_OK || !digest) {
        writeLog("C_DigestFinal");
        return room;
    }
    finish(*session, digest, digestLength);
    return CKR_OK;
}

}  // namespace zentrak::provider::pkcs11
