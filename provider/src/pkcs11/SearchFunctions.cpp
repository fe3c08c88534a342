/*
 * Implements the three-call object search. Init reads the template and runs the whole search
 * against the session's identity before taking the session lock. It stores the handles in the
 * session's map with a cursor at the start. Each C_FindObjects call copies from the cursor onward
 * under the session lock, and Final clears the result. The findActive flag ties the calls
 * together: without it, the last two fail with CKR_OPERATION_NOT_INITIALIZED.
 */
#include "pkcs11/SearchFunctions.h"

#include <string>

#include "pkcs11/ObjectHandles.h"
#include "pkcs11/SearchTemplate.h"
#include "zentrak/model/Zentrak.h"
#include "zentrak/provider/Log.h"

namespace zentrak::provider::pkcs11 {

namespace {

using FoundObjects = std::map<CK_OBJECT_HANDLE, FoundObject>;

// The handles of the key references the search matches. Logs the outcome.
FoundObjects runSearch(model::Zentrak& identity, const SearchTemplate& search, bool loggedIn) {
    FoundObjects found;
    const auto matches = model::findKeyReferences(identity, search.query);
    // ANY yields both kinds. Private keys also need the login, so an ANY search while logged out
    // returns only certificates.
    const bool certificates = search.kind == ObjectKind::ANY || search.kind == ObjectKind::CERTIFICATES;
    const bool privateKeys =
        (search.kind == ObjectKind::ANY || search.kind == ObjectKind::PRIVATE_KEYS) && loggedIn;
    // A match's position gives its pair of handles, base + 2i and base + 2i + 1. In the map, which
    // is ordered by handle, a certificate therefore sits just before its private key.
    for (const auto& [position, keyReference] : matches) {
        if (certificates)
            found.emplace(certificateHandle(position), FoundObject{CKO_CERTIFICATE, keyReference});
        if (privateKeys)
            found.emplace(privateKeyHandle(position), FoundObject{CKO_PRIVATE_KEY, keyReference});
    }
    // The logged number counts matched key references, not handles: two matches of both kinds give
    // four handles but log 2.
    writeLog("C_FindObjectsInit",
             "- Fim - Retornou " + std::to_string(matches.size()) + " objetos, objectType: " +
                 std::to_string(static_cast<int>(search.kind)) + " , logged " + (loggedIn ? "1" : "0"));
    return found;
}

}  // namespace

CK_RV findObjectsInit(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes,
                      CK_ULONG count) {
    writeLog("C_FindObjectsInit", " - Inicio, ulCount: ", count);
    const ModuleView view = module.view(session);
    if (const CK_RV checked = view.check(); checked != CKR_OK) return checked;
    if (!attributes && count) return CKR_ARGUMENTS_BAD;
    SearchTemplate search;
    if (const CK_RV read = readSearchTemplate(attributes, count, search); read != CKR_OK) return read;

    FoundObjects found;
    // An unsatisfiable template, a private-key search while logged out, or a session without an
    // identity skips the search. Each of these still starts an empty, active search that answers
    // CKR_OK.
    const bool runs = search.satisfiable && !(search.kind == ObjectKind::PRIVATE_KEYS && !view.loggedIn) &&
                      view.session->identity;
    if (runs) found = runSearch(*view.session->identity, search, view.loggedIn);

    Session& state = *view.session;
    // The session lock is taken only after the search has run, and the module lock is not held
    // here.
    std::lock_guard<std::mutex> lock(state.mutex);
    // The swap moves the old result into `found`. That map is declared before the lock guard, so
    // it is destroyed after the lock is released.
    state.foundObjects.swap(found);
    // The cursor must be reset, because after the swap the old iterator points into the old map,
    // which is now in `found`.
    state.findCursor = state.foundObjects.begin();
    state.findActive = true;
    return CKR_OK;
}

CK_RV findObjects(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects,
                  CK_ULONG maxCount, CK_ULONG_PTR count) {
    writeLog("C_FindObjects", "I");
    const ModuleView view = module.view(session);
    if (const CK_RV checked = view.check(); checked != CKR_OK) return checked;
    // Null output pointers are rejected even when maxCount is 0.
    if (!objects || !count) return CKR_ARGUMENTS_BAD;
    Session& state = *view.session;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.findActive) return CKR_OPERATION_NOT_INITIALIZED;
    CK_ULONG copied = 0;
    // The cursor persists between calls. Example: five handles and maxCount 2 give counts 2, 2 and
    // 1, then 0 on any later call.
    for (; copied < maxCount && state.findCursor != state.foundObjects.end(); ++state.findCursor) {
        objects[copied++] = state.findCursor->first;
        writeLog("C_FindObjects", "Object Handle Found:", state.findCursor->first);
    }
    *count = copied;
    writeLog("C_FindObjects", "F");
    return CKR_OK;
}

CK_RV findObjectsFinal(Pkcs11Module& module, CK_SESSION_HANDLE session) {
    writeLog("C_FindObjectsFinal");
    const ModuleView view = module.view(session);
    if (const CK_RV checked = view.check(); checked != CKR_OK) return checked;
    Session& state = *view.session;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.findActive) return CKR_OPERATION_NOT_INITIALIZED;
    state.foundObjects.clear();
    // The cursor is moved to the emptied map's end so it points at no freed node. A second Final
    // then fails because findActive is false.
    state.findCursor = state.foundObjects.end();
    state.findActive = false;
    writeLog("C_FindObjectsFinal");
    return CKR_OK;
}

}  // namespace zentrak::provider::pkcs11
