#pragma once
// The repository over the current user's certificate stores ("MY", "AddressBook", "CA", "ROOT") with
// CNG and CryptoAPI keys: searches with two one-entry caches, enumeration, chains built by the
// system, certificates added and removed, the installation key, and certificates linked to the
// provider. One implementation object (shared by clones) belongs to one thread at a time.
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>

#include "platform/certstore.h"
#include "platform/ncrypt.h"
#include "varn/signer/ProviderLink.h"
#include "varn/signer/Repository.h"

namespace varn::signer {

class SystemRepository : public Repository {
public:
    // Scope bits: 0x01 opens "MY", 0x02 "AddressBook", any of 0xF0 "CA", 0x40 "ROOT"; 0x0F selects
    // end-entity certificates, 0x10 issuing, 0x20 intermediate and 0x40 root authorities.
    SystemRepository();

    std::shared_ptr<Repository> clone() const override;
    Certificate findByFingerprint(const std::string& fingerprint) override;
    // Status 0 (no error), 1 (partial chain alone), 2 (outside the validity alone) or 999 (anything
    // else, or no chain); the certificate first, the root last.
    CertificateChain certificateChain(const Certificate& certificate) override;
    // A certificate of a pending key pair goes to "MY" with its key; others to "AddressBook", "ROOT" or
    // "CA". False when an equal or newer copy is there already.
    bool addCertificate(const Certificate& certificate) override;
    void enumerate(std::uint32_t scope, const Visitor& visitor) override;
    // A new RSA key pair in a new CryptoAPI container of that name (an existing container is refused),
    // of the requested size; kept pending until its certificate is added.
    KeyPair generateKeyPair(const std::u16string& keyName, std::uint32_t bits) override;
    // A WindowsPrivateKeyRef: the certificate's CNG key, else its CryptoAPI container.
    Key privateKey(const Certificate& certificate) override;
    Bytes signDataWithKey(const Bytes& data, const Key& key, const std::string& hashName) override;
    Bytes signHashWithKey(const std::string& hashName, const Bytes& hash, const Key& key) override;
    Bytes decryptWithKey(const Bytes& data, const Key& key) override;

    // The installation key: a persisted RSA key of that name in "Microsoft Software Key Storage
    // Provider" (never overwritten: an existing name fails at NCryptCreatePersistedKey).
    PublicKey createKey(const std::u16string& keyName, std::uint32_t bits);
    PublicKey publicKey(const std::u16string& keyName);
    // PKCS#1 version 1.5 signature of the data's digest with the named CNG key.
    Bytes signWithKey(const Bytes& data, const std::u16string& keyName, const std::string& hashName);

    // A store and context found by fingerprint, borrowed from the repository's caches.
    struct Found {
        HCERTSTORE store = nullptr;
        PCCERT_CONTEXT context = nullptr;
    };
    // Searches one store, or all four in order when storeName is empty. CertificateNotFoundException
    // when none holds it.
    Found findInStores(const std::string& fingerprint, const std::u16string& storeName);

    // Walks an open store; the context is valid only during the call.
    using ContextVisitor = std::function<Then(const Certificate&, PCCERT_CONTEXT)>;
    void enumerateStore(HCERTSTORE store, const ContextVisitor& visitor);

    // Deletes the certificate from the first store that holds it; while a walk visits it, the deletion
    // waits until the walk ends.
    void removeCertificate(const Certificate& certificate);

    // Imports PKCS#12 bytes into "MY" with their keys; the last certificate gets its subject's display
    // name as friendly name.
    void importPfx(std::istream& pkcs12, const std::u16string& password);

    // Makes sure "MY" holds the certificate and that its key-provider property is the link.
    void installLinkedCertificate(const Certificate& certificate, const ProviderLink& link);

    // Calls callable with every certificate of "MY" whose key-provider property names the provider
    // (same UTF-16 code units).
    void forEachInMyStore(const std::u16string& providerName,
                          const std::function<void(const Certificate&)>& callable);

    class SystemRepositoryImpl;

private:
    std::shared_ptr<SystemRepositoryImpl> impl_;
};

}  // namespace varn::signer
