#include "pkcs11/Pkcs11Module.h"

#include <atomic>
#include <ctime>

#include "platform/forksafe.h"
#include "zentrak/model/IdentityFile.h"

namespace zentrak::provider::pkcs11 {

std::shared_ptr<model::Zentrak> loadInstalledIdentity() {
    if (!model::hasInstallation()) return nullptr;
    return std::shared_ptr<model::Zentrak>(model::loadIdentity());
}

namespace {

// Set up at load, before any host handler that runs at exit after it; the module is destroyed with the
// library. A host that calls in later (from an earlier exit handler) finds no module instead of a
// destroyed one. Each process has a module of its own: a child made by fork() starts with one that is
// not initialised and has no sessions, and never touches its parent's.
struct ProcessModule {
    std::atomic<bool> loaded{true};
    platform::PerProcess<Pkcs11Module> modules;
    ~ProcessModule() { loaded = false; }
} processModule;

}  // namespace

Pkcs11Module::Pkcs11Module(IdentityLoader loader, RemoteSigner signer)
    : loader_(std::move(loader)), signer_(std::move(signer)) {}

Pkcs11Module* Pkcs11Module::instance() {
    return processModule.loaded ? &processModule.modules.get() : nullptr;
}

ModuleView Pkcs11Module::view(CK_SESSION_HANDLE session) const {
    std::lock_guard<std::mutex> lock(mutex_);
    ModuleView view;
    view.initialized = initialized_;
    view.loggedIn = loggedIn_;
    const auto found = sessions_.find(session);
    if (found != sessions_.end()) view.session = found->second;
    return view;
}

bool Pkcs11Module::initialized() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialized_;
}

bool Pkcs11Module::loggedIn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loggedIn_;
}

CK_ULONG Pkcs11Module::sessionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.size();
}

void Pkcs11Module::initialize() {
    std::lock_guard<std::mutex> lock(mutex_);
    initialized_ = true;
    // The module's own generator: the host's rand() sequence stays untouched.
    handles_.seed(static_cast<std::mt19937::result_type>(std::time(nullptr)));
}

void Pkcs11Module::finalize() {
    std::lock_guard<std::mutex> lock(mutex_);
    initialized_ = false;
}

CK_RV Pkcs11Module::openSession(CK_SESSION_HANDLE& handle) {
    if (sessionCount() >= kMaxSessions) return CKR_SESSION_COUNT;
    auto session = std::make_shared<Session>();
    session->identity = loader_();  // may reach the network: outside the lock

    std::lock_guard<std::mutex> lock(mutex_);
    if (sessions_.size() >= kMaxSessions) return CKR_SESSION_COUNT;
    // Handles are positive 31-bit numbers; 0 is the standard's invalid handle.
    std::uniform_int_distribution<CK_SESSION_HANDLE> draw(1, 0x7FFFFFFF);
    CK_SESSION_HANDLE drawn;
    do {
        drawn = draw(handles_);
    } while (sessions_.count(drawn));
    sessions_.emplace(drawn, std::move(session));
    handle = drawn;
    return CKR_OK;
}

bool Pkcs11Module::closeSession(CK_SESSION_HANDLE handle) {
    std::shared_ptr<Session> closed;  // released after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sessions_.find(handle);
    if (found == sessions_.end()) return false;
    closed = std::move(found->second);
    sessions_.erase(found);
    if (sessions_.empty()) loggedIn_ = false;
    return true;
}

void Pkcs11Module::closeAllSessions() {
    std::map<CK_SESSION_HANDLE, std::shared_ptr<Session>> closed;
    std::lock_guard<std::mutex> lock(mutex_);
    closed.swap(sessions_);
    loggedIn_ = false;
}

bool Pkcs11Module::logIn() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loggedIn_) return false;
    loggedIn_ = true;
    return true;
}

bool Pkcs11Module::logOut() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loggedIn_) return false;
    loggedIn_ = false;
    return true;
}

}  // namespace zentrak::provider::pkcs11
