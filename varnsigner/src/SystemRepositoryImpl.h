#pragma once
// The shared state of SystemRepository and its clones.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/certstore.h"
#include "platform/ncrypt.h"
#include "varn/signer/ArchiveRepository.h"
#include "varn/signer/SystemRepository.h"

namespace varn::signer {

// A certificate found in a store: its fingerprint, the store's name (empty when not known) and the
// open store and context.
struct CachedCertificate {
    std::string fingerprint;
    std::u16string storeName;
    HCERTSTORE store = nullptr;
    PCCERT_CONTEXT context = nullptr;

    // A search of storeName (empty: every store) may use this entry.
    bool answers(const std::string& wanted, const std::u16string& wantedStore) const {
        return context && !storeName.empty() && fingerprint == wanted &&
               (wantedStore.empty() || wantedStore == storeName);
    }
};

class SystemRepository::SystemRepositoryImpl {
public:
    SystemRepositoryImpl();
    ~SystemRepositoryImpl();
    SystemRepositoryImpl(const SystemRepositoryImpl&) = delete;
    SystemRepositoryImpl& operator=(const SystemRepositoryImpl&) = delete;

    // Frees lastFound's context and closes its store.
    void resetLastFound();
    // Forgets lastFound without freeing its context (a deletion released it); closes its store.
    void dropLastFound();

    Found findInStores(const std::string& fingerprint, const std::u16string& storeName);
    void enumerateStore(HCERTSTORE store, const std::u16string& storeName, const ContextVisitor& visitor);
    void removeCertificate(const std::string& fingerprint);

    NCRYPT_PROV_HANDLE openStorageProvider();

    std::vector<std::shared_ptr<ArchiveRepository>> pendingArchives;
    NCRYPT_PROV_HANDLE storageProvider = 0;
    CachedCertificate lastFound;  // owns its store and context
    CachedCertificate cursor;     // borrows the running walk's store and context
    std::vector<std::function<void()>> deferredRemovals;
};

// The stores in search order.
extern const char16_t* const kStoreNames[4];

// Closes a store when it goes out of scope; close() closes it now and raises on failure.
class OpenStore {
public:
    explicit OpenStore(HCERTSTORE store) : store_(store) {}
    ~OpenStore() {
        if (store_) CertCloseStore(store_, 0);
    }
    OpenStore(const OpenStore&) = delete;
    OpenStore& operator=(const OpenStore&) = delete;
    HCERTSTORE get() const { return store_; }
    explicit operator bool() const { return store_ != nullptr; }
    // Hands the store over to the caller.
    HCERTSTORE release() {
        HCERTSTORE store = store_;
        store_ = nullptr;
        return store;
    }
    void close();

private:
    HCERTSTORE store_;
};

// Opens a system store; a failure raises CapiException naming "CertOpenSystemStore".
HCERTSTORE openSystemStore(const std::u16string& name);

}  // namespace varn::signer
