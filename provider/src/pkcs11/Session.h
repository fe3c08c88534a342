#pragma once
// One open session: the identity it loaded and its search, digest and signing state.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "pkcs11/Cryptoki.h"
#include "zentrak/provider/Hash.h"

namespace zentrak::model {
class KeyReference;
class Zentrak;
}  // namespace zentrak::model

namespace zentrak::provider {

// The signing state of a session. Default: inactive, no hash name, no key, no hash.
struct SignOperation {
    bool active = false;
    // "SHA1", "SHA256", "SHA384", "SHA512", or empty when the data are signed unchanged.
    std::u16string hashName;
    model::KeyReference* key = nullptr;  // into the session's identity
    std::shared_ptr<Hash> hash;          // absent with an empty hashName
};

// An object found by a search.
struct FoundObject {
    CK_OBJECT_CLASS objectClass;
    model::KeyReference* keyReference;
};

struct Session {
    Session() : findCursor(foundObjects.end()) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Loaded when the session was opened; empty when the computer had no installation then. Fixed for
    // the session's life, so it is read without the lock.
    std::shared_ptr<model::Zentrak> identity;

    // Guards everything below: one call at a time works on a session's operations.
    std::mutex mutex;
    bool findActive = false;
    std::map<CK_OBJECT_HANDLE, FoundObject> foundObjects;  // ascending by handle
    std::map<CK_OBJECT_HANDLE, FoundObject>::const_iterator findCursor;
    bool digestActive = false;
    std::shared_ptr<Hash> digestHash;
    SignOperation signOperation;
};

}  // namespace zentrak::provider
