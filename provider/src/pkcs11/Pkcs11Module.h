#pragma once
// The PKCS#11 module's process-wide state: the initialised flag, the one login flag shared by every
// session, and the session table. One lock guards all three; it is never held across loading an
// identity, a network request or a dialog. A session's own operations are guarded by its own lock,
// taken after this one is released.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "pkcs11/Cryptoki.h"
#include "pkcs11/Session.h"

namespace zentrak::provider::pkcs11 {

constexpr CK_SLOT_ID kSlotId = 8;
constexpr CK_ULONG kMaxSessions = 10000;

// Loads the identity for a new session: null when the computer has no installation; raises when the
// identity cannot be loaded.
using IdentityLoader = std::function<std::shared_ptr<model::Zentrak>()>;

// The identity file's identity when it holds an installation of the configured service.
std::shared_ptr<model::Zentrak> loadInstalledIdentity();

// Obtains the user's approval when the key needs it and has the key's service sign `length` bytes
// (a hash of hashName, or data signed as given when hashName is empty) into output (capacity bytes).
// Raises when the approval or the signature fails.
using RemoteSigner =
    std::function<void(model::KeyReference& key, const std::u16string& hashName, const uint8_t* data,
                       size_t length, uint8_t* output, size_t capacity)>;

// The provider's own: the approval prompts, then the key's signature strategy.
void approveAndSign(model::KeyReference& key, const std::u16string& hashName, const uint8_t* data,
                    size_t length, uint8_t* output, size_t capacity);

// What a call sees of the module at one moment.
struct ModuleView {
    bool initialized = false;
    bool loggedIn = false;
    std::shared_ptr<Session> session;  // null when the handle is not an open session

    // The common checks: CKR_CRYPTOKI_NOT_INITIALIZED, then CKR_SESSION_HANDLE_INVALID, else CKR_OK.
    CK_RV check() const {
        if (!initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (!session) return CKR_SESSION_HANDLE_INVALID;
        return CKR_OK;
    }
};

class Pkcs11Module {
public:
    explicit Pkcs11Module(IdentityLoader loader = loadInstalledIdentity,
                          RemoteSigner signer = approveAndSign);
    Pkcs11Module(const Pkcs11Module&) = delete;
    Pkcs11Module& operator=(const Pkcs11Module&) = delete;

    // The module of this process, which the exports serve: made when the library is loaded, gone (null)
    // once it is unloaded or the process is ending.
    static Pkcs11Module* instance();

    ModuleView view(CK_SESSION_HANDLE session = CK_INVALID_HANDLE) const;
    const RemoteSigner& signer() const { return signer_; }
    bool initialized() const;
    bool loggedIn() const;
    CK_ULONG sessionCount() const;

    // Sets the initialised flag and seeds the session handle generator.
    void initialize();
    // Clears the initialised flag; sessions and the login stay.
    void finalize();

    // Loads the identity (outside the lock) and inserts a new session under a fresh non-zero handle.
    // CKR_SESSION_COUNT when the table is full; raises when the identity cannot be loaded.
    CK_RV openSession(CK_SESSION_HANDLE& handle);
    // False when the handle is not open. Closing the last session logs out.
    bool closeSession(CK_SESSION_HANDLE handle);
    // Closes every session and logs out.
    void closeAllSessions();
    // False when already logged in.
    bool logIn();
    // False when not logged in.
    bool logOut();

private:
    IdentityLoader loader_;
    RemoteSigner signer_;
    mutable std::mutex mutex_;
    bool initialized_ = false;
    bool loggedIn_ = false;
    std::map<CK_SESSION_HANDLE, std::shared_ptr<Session>> sessions_;
    std::mt19937 handles_;
};

}  // namespace zentrak::provider::pkcs11
