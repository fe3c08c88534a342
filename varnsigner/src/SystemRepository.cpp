/*
 * Implements SystemRepository over the Windows certificate stores MY, AddressBook, CA and ROOT.
 * Lookups go through findInStores, which searches the stores by SHA-1 fingerprint and keeps the
 * last hit open in lastFound. Walks go through enumerateStore, which marks the current certificate
 * in cursor so lookups during the walk reuse it and a removal of it waits until the walk ends.
 * addCertificate either completes a pending key-pair archive by importing it as PKCS#12 into MY or
 * files the certificate by kind, and certificateChain asks CryptoAPI for a chain. Public methods
 * rethrow most CapiExceptions as the repository's own exceptions.
 */
#include "varn/signer/SystemRepository.h"

#include <array>
#include <exception>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

#include "SystemRepositoryImpl.h"
#include "platform/certchain.h"
#include "platform/lasterror.h"
#include "platform/pfx.h"
#include "platform/winerror.h"
#include "varn/signer/CapiError.h"
#include "varn/signer/Exceptions.h"
#include "varn/signer/Fingerprint.h"
#include "varn/signer/PfxTransferPassword.h"
#include "varn/signer/Text.h"

namespace varn::signer {

// Search order of findInStores; enumerate pairs index i here with kStoreScopes[i].
const char16_t* const kStoreNames[4] = {u"MY", u"AddressBook", u"CA", u"ROOT"};

namespace {

constexpr DWORD kAnyEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Scope bits that open each store, in the order of kStoreNames.
constexpr std::uint32_t kStoreScopes[4] = {0x01, 0x02, 0xF0, 0x40};

Certificate certificateOf(PCCERT_CONTEXT context) {
    return Certificate(context->pbCertEncoded, context->cbCertEncoded);
}

// Raises out_of_range for sizes that do not fit in 32 bits, before the cast could truncate them.
std::uint32_t checkedSize(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) throw std::out_of_range("More than 4 GiB of data");
    return static_cast<std::uint32_t>(size);
}

// Kinds are tested in this order and the first match decides: end entities pass on any of bits
// 0x01 to 0x08, roots on 0x40, intermediates on 0x20, issuing authorities on 0x10, and a
// certificate of none of these kinds never passes. Example: scope 0x41 opens MY, ROOT and also CA,
// since 0xF0 & 0x41 is 0x40, but in CA only roots pass.
bool selectedByScope(std::uint32_t scope, const Certificate& certificate) {
    if (certificate.isEndEntity()) return (scope & 0x0F) != 0;
    if (certificate.isRootAuthority()) return (scope & 0x40) != 0;
    if (certificate.isIntermediateAuthority()) return (scope & 0x20) != 0;
    if (certificate.isIssuingAuthority()) return (scope & 0x10) != 0;
    return false;
}

}  // namespace

// ---- helpers shared by the repository's files ----

void OpenStore::close() {
    // The member is cleared before closing, so the destructor never closes the store a second
    // time, even when this raises.
    HCERTSTORE store = store_;
    store_ = nullptr;
    if (store && !CertCloseStore(store, 0)) throwCapiError(GetLastError(), "CertCloseStore");
}

HCERTSTORE openSystemStore(const std::u16string& name) {
    HCERTSTORE store = CertOpenSystemStoreW(0, name.c_str());
    if (!store) throwCapiError(GetLastError(), "CertOpenSystemStore");
    return store;
}

// ---- implementation object ----

SystemRepository::SystemRepositoryImpl::SystemRepositoryImpl() = default;

// The provider handle is freed first; errors from closing the cached store are swallowed because a
// destructor must not throw.
SystemRepository::SystemRepositoryImpl::~SystemRepositoryImpl() {
    if (storageProvider != 0) NCryptFreeObject(storageProvider);
    try {
        resetLastFound();
    } catch (const std::exception&) {
        // a store that cannot be closed any more is of no concern now
    }
}

// lastFound is emptied before anything is released, so a raising CertCloseStore leaves no handle
// behind for a later call to release again.
void SystemRepository::SystemRepositoryImpl::resetLastFound() {
    CachedCertificate old = lastFound;
    lastFound = CachedCertificate{};
    if (old.context) CertFreeCertificateContext(old.context);
    if (old.store && !CertCloseStore(old.store, 0)) {
        throwCapiError({ERROR_FILE_NOT_FOUND, CRYPT_E_NOT_FOUND, ERROR_INVALID_PARAMETER}, GetLastError(),
                       "CertCloseStore");
    }
}

// Cleared before closing for the same reason as in resetLastFound.
void SystemRepository::SystemRepositoryImpl::dropLastFound() {
    HCERTSTORE store = lastFound.store;
    lastFound = CachedCertificate{};
    if (store && !CertCloseStore(store, 0)) {
        throwCapiError({ERROR_FILE_NOT_FOUND, CRYPT_E_NOT_FOUND, ERROR_INVALID_PARAMETER}, GetLastError(),
                       "CertCloseStore");
    }
}

// The returned handles are borrowed: a fresh hit belongs to lastFound and lasts until a later
// search finds another certificate or it is removed, while a cursor hit lasts only as long as its
// walk. Example: storeName u"CA" skips MY, AddressBook and ROOT; an empty name tries all four in
// order and the first store holding the hash wins. If no store holds it,
// CertificateNotFoundException is raised.
SystemRepository::Found SystemRepository::SystemRepositoryImpl::findInStores(
    const std::string& fingerprint, const std::u16string& storeName) {
    // The caches answer only for the store they came from.
    if (cursor.answers(fingerprint, storeName)) return {cursor.store, cursor.context};
    if (lastFound.answers(fingerprint, storeName)) return {lastFound.store, lastFound.context};
    // fingerprintBytes gives the 20 bytes that CERT_FIND_SHA1_HASH compares against.
    std::array<unsigned char, 20> hash = fingerprintBytes(fingerprint);
    CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.size()), hash.data()};
    for (const char16_t* name : kStoreNames) {
        if (!storeName.empty() && storeName != name) continue;
        OpenStore store(openSystemStore(name));
        PCCERT_CONTEXT context =
            CertFindCertificateInStore(store.get(), kAnyEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
        // Clears the error that a miss leaves behind, so a later GetLastError does not report this
        // search.
        SetLastError(0);
        if (context) {
            try {
                // If the old cache cannot be released, the new context is freed here and the
                // OpenStore closes the new store while unwinding.
                resetLastFound();
            } catch (...) {
                CertFreeCertificateContext(context);
                throw;
            }
            // release moves the store into lastFound, so leaving the loop does not close it.
            lastFound = CachedCertificate{fingerprint, name, store.release(), context};
            return {lastFound.store, context};
        }
        // close raises if the store cannot be closed, unlike the OpenStore destructor, which
        // ignores that.
        store.close();
    }
    throw CertificateNotFoundException("Fingerprint: " + fingerprint);
}

void SystemRepository::SystemRepositoryImpl::enumerateStore(HCERTSTORE store, const std::u16string& storeName,
                                                            const ContextVisitor& visitor) {
    // Passing the previous context to CertEnumCertificatesInStore frees it, so at most the current
    // context is held here, and only it needs freeing on a stop or a throw.
    PCCERT_CONTEXT context = nullptr;
    // End of a walk, however it ends: forget the cursor, then run the removals that waited for it.
    auto finish = [this](bool raising) {
        // The cursor is cleared before the removals run, so their findInStores does not answer
        // from the walk's context and removeCertificate does not defer them again; every removal
        // is tried, and the first error is rethrown only when no other exception is already
        // leaving the walk.
        cursor = CachedCertificate{};
        std::vector<std::function<void()>> removals;
        removals.swap(deferredRemovals);
        std::exception_ptr first;
        for (const auto& removal : removals) {
            try {
                removal();
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        }
        if (first && !raising) std::rethrow_exception(first);
    };
    try {
        bool stopped = false;
        while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
            const Certificate certificate = certificateOf(context);
            // The cursor borrows the store and context; it frees neither.
            cursor = CachedCertificate{certificate.fingerprint(), storeName, store, context};
            if (visitor(certificate, context) == Then::Stop) {
                stopped = true;
                break;
            }
        }
        // A stop keeps the current context alive, so it is freed here; a walk that ran to its end
        // hands the enumeration's last error to throwCapiError together with the codes a finished
        // enumeration can leave.
        if (stopped) {
            CertFreeCertificateContext(context);
            context = nullptr;
        } else {
            throwCapiError({CRYPT_E_NOT_FOUND, ERROR_NO_MORE_FILES, ERROR_FILE_NOT_FOUND}, GetLastError(),
                           "CertEnumCertificatesInStore");
        }
    } catch (...) {
        // Reached when the visitor, the Certificate or its fingerprint throws: the context in hand
        // is freed, and the deferred removals still run.
        if (context) CertFreeCertificateContext(context);
        finish(true);
        throw;
    }
    finish(false);
}

// Deleting the certificate the walk stands on would free the context CertEnumCertificatesInStore
// needs for its next step, so that removal is queued for the end of enumerateStore; any other
// removal runs at once.
void SystemRepository::SystemRepositoryImpl::removeCertificate(const std::string& fingerprint) {
    auto removal = [this, fingerprint] {
        const Found found = findInStores(fingerprint, u"");
        // The deletion frees the context in any case: lastFound must not free it again.
        const bool cached = found.context == lastFound.context;
        const BOOL deleted = CertDeleteCertificateFromStore(found.context);
        // Read before dropLastFound, whose own calls could overwrite the thread's last error.
        const DWORD error = GetLastError();
        if (cached) dropLastFound();
        if (!deleted) throwCapiError(error, "CertDeleteCertificateFromStore");
    };
    if (cursor.context && cursor.fingerprint == fingerprint) {
        deferredRemovals.push_back(removal);
    } else {
        removal();
    }
}

// Opened on first use, reused afterwards and freed by the destructor; a failed open resets the
// handle to 0 so the next call tries again.
NCRYPT_PROV_HANDLE SystemRepository::SystemRepositoryImpl::openStorageProvider() {
    if (storageProvider == 0) {
        const SECURITY_STATUS status =
            NCryptOpenStorageProvider(&storageProvider, MS_KEY_STORAGE_PROVIDER, 0);
        if (status != 0) {
            storageProvider = 0;
            throwCapiError(static_cast<DWORD>(status), "NCryptOpenStorageProvider");
        }
    }
    return storageProvider;
}

// ---- SystemRepository: stores ----

SystemRepository::SystemRepository() : impl_(std::make_shared<SystemRepositoryImpl>()) {
    SetLastError(0);
}

std::shared_ptr<Repository> SystemRepository::clone() const {
    return std::make_shared<SystemRepository>(*this);
}

SystemRepository::Found SystemRepository::findInStores(const std::string& fingerprint,
                                                       const std::u16string& storeName) {
    return impl_->findInStores(fingerprint, storeName);
}

void SystemRepository::enumerateStore(HCERTSTORE store, const ContextVisitor& visitor) {
    impl_->enumerateStore(store, u"", visitor);
}

// Only CapiException is rewrapped; any other exception from the search passes through unchanged.
Certificate SystemRepository::findByFingerprint(const std::string& fingerprint) {
    try {
        return certificateOf(impl_->findInStores(fingerprint, u"").context);
    } catch (const CapiException& e) {
        throw CertificateSearchingException(e.what());
    }
}

// Each store whose scope bits meet the requested scope is opened and walked in kStoreNames order,
// and a visitor answering Stop ends both the walk and the loop over stores; rootsSeen spans the
// whole loop so the root check below works across stores.
void SystemRepository::enumerate(std::uint32_t scope, const Visitor& visitor) {
    try {
        std::set<std::string> rootsSeen;
        bool stop = false;
        for (size_t i = 0; i < 4 && !stop; ++i) {
            if (!(scope & kStoreScopes[i])) continue;
            OpenStore store(openSystemStore(kStoreNames[i]));
            impl_->enumerateStore(store.get(), kStoreNames[i],
                                  [&](const Certificate& certificate, PCCERT_CONTEXT) {
                                      if (!selectedByScope(scope, certificate)) return Then::Continue;
                                      // A root that sits in two stores is visited once.
                                      if (certificate.isRootAuthority() &&
                                          !rootsSeen.insert(certificate.fingerprint()).second) {
                                          return Then::Continue;
                                      }
                                      const Then answer = visitor(certificate);
                                      stop = answer == Then::Stop;
                                      return answer;
                                  });
            store.close();
        }
    } catch (const CapiException& e) {
        throw CertificateSearchingException(e.what());
    }
}

void SystemRepository::removeCertificate(const Certificate& certificate) {
    impl_->removeCertificate(certificate.fingerprint());
}

// An end-entity certificate is first offered to each pending archive of a generated key pair; the
// first archive that accepts it is saved as PKCS#12 under the transfer password and imported into
// MY, and it is erased only after that, so a failed import leaves it pending. Otherwise the
// certificate goes to AddressBook, ROOT or CA by kind.
bool SystemRepository::addCertificate(const Certificate& certificate) {
    try {
        if (certificate.isEndEntity()) {
            auto& pending = impl_->pendingArchives;
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                if (!(*it)->addCertificate(certificate)) continue;
                const std::u16string password = pfxTransferPassword();
                std::stringstream pkcs12(std::ios::in | std::ios::out | std::ios::binary);
                (*it)->save(password, pkcs12);
                importPfx(pkcs12, password);
                pending.erase(it);
                return true;
            }
        }
        const char16_t* storeName = certificate.isEndEntity()       ? u"AddressBook"
                                    : certificate.isRootAuthority() ? u"ROOT"
                                                                    : u"CA";
        const std::vector<unsigned char> der = certificate.encoded();
        OpenStore store(openSystemStore(storeName));
        const std::uint32_t length = checkedSize(der.size());
        // With CERT_STORE_ADD_NEWER, an existing copy that is not older makes the call fail with
        // CRYPT_E_EXISTS, the code listed for throwCapiError below.
        const BOOL added = CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                                            length, CERT_STORE_ADD_NEWER, nullptr);
        if (!added) throwCapiError({CRYPT_E_EXISTS}, GetLastError(), "CertAddEncodedCertificateToStore");
        store.close();
        return added != FALSE;
    } catch (const CapiException& e) {
        throw CertificateAdditionException(e.what());
    }
}

void SystemRepository::importPfx(std::istream& pkcs12, const std::u16string& password) {
    // The whole stream is read into memory and opened by PFXImportCertStore as a temporary store
    // with exportable keys; each certificate is copied into MY, and the last one walked gets its
    // subject name as friendly name. A PKCS#12 with no certificates returns without naming
    // anything.
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(pkcs12)), std::istreambuf_iterator<char>());
    CRYPT_DATA_BLOB blob{checkedSize(bytes.size()), bytes.data()};
    OpenStore imported(PFXImportCertStore(&blob, password.c_str(), CRYPT_EXPORTABLE));
    if (!imported) throwCapiError(GetLastError(), "PFXImportCertStore");
    OpenStore my(openSystemStore(u"MY"));
    std::string lastFingerprint;
    std::u16string subjectName;
    impl_->enumerateStore(imported.get(), u"", [&](const Certificate& certificate, PCCERT_CONTEXT context) {
        if (!CertAddCertificateContextToStore(my.get(), context, CERT_STORE_ADD_NEWER, nullptr)) {
            throwCapiError({CRYPT_E_EXISTS}, GetLastError(), "CertAddCertificateContextToStore");
        }
        lastFingerprint = certificate.fingerprint();
        subjectName = toWide(certificate.detail()->subjectName);
        return Then::Continue;
    });
    imported.close();
    my.close();
    if (lastFingerprint.empty()) return;
    // The certificates were just put into "MY": name the entry there.
    const Found found = impl_->findInStores(lastFingerprint, u"MY");
    SetLastError(0);
    // The size counts the terminating zero: subject "AB" gives (2 + 1) * 2 = 6 bytes.
    CRYPT_DATA_BLOB name{checkedSize((subjectName.size() + 1) * sizeof(char16_t)),
                         reinterpret_cast<BYTE*>(subjectName.data())};
    if (!CertSetCertificateContextProperty(found.context, CERT_FRIENDLY_NAME_PROP_ID, 0, &name)) {
        throwCapiError(GetLastError(), "CertSetCertificateContextProperty");
    }
}

// The chain is built by the current-user engine with an empty AND usage, so no usage is required.
// Only exact statuses map to 0, 1 and 2; a combination such as partial plus not time valid, or a
// chain that cannot be built, gives 999. The certificates come from the first simple chain, from
// the certificate itself toward the root.
CertificateChain SystemRepository::certificateChain(const Certificate& certificate) {
    try {
        const Found found = impl_->findInStores(certificate.fingerprint(), u"");
        CERT_CHAIN_PARA parameters{};
        parameters.cbSize = sizeof parameters;
        parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        if (!CertGetCertificateChain(HCCE_CURRENT_USER, found.context, nullptr, nullptr, &parameters, 0,
                                     nullptr, &chain)) {
            return CertificateChain{999, {}};
        }
        const std::unique_ptr<const CERT_CHAIN_CONTEXT, void (*)(PCCERT_CHAIN_CONTEXT)> owned(
            chain, CertFreeCertificateChain);
        CertificateChain result;
        switch (chain->TrustStatus.dwErrorStatus) {
            case CERT_TRUST_NO_ERROR:
                result.status = 0;
                break;
            case CERT_TRUST_IS_PARTIAL_CHAIN:
                result.status = 1;
                break;
            case CERT_TRUST_IS_NOT_TIME_VALID:
                result.status = 2;
                break;
            default:
                result.status = 999;
        }
        if (chain->cChain > 0) {
            const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
            for (DWORD i = 0; i < simple->cElement; ++i) {
                result.certificates.push_back(certificateOf(simple->rgpElement[i]->pCertContext));
            }
        }
        return result;
    } catch (const CapiException& e) {
        throw CertificateSearchingException(e.what());
    }
}

}  // namespace varn::signer
