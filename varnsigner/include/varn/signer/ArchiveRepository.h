#pragma once
// The repository over one PKCS#12 archive held in memory: one RSA private key, the certificate of
// that key and further authority certificates. A key pair generated for the system stores waits here
// until its certificate arrives.
#include <openssl/types.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "varn/signer/Repository.h"

namespace varn::signer {

enum class ArchiveState : std::uint32_t {
    NotOpened = 0,          // PKCS#12 data present, not parsed yet
    Opened = 1,             // parsed or saved
    NoKey = 2,              // nothing yet
    KeyGenerated = 3,       // a key without its certificate
    KeyAndCertificate = 4,  // a key and its certificate, not saved yet
};

class ArchiveRepository : public Repository {
public:
    // The archive's private-key handle: its shared OpenSSL key.
    class ArchiveKey : public PrivateKeyHandle {
    public:
        explicit ArchiveKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
        const std::shared_ptr<EVP_PKEY>& evpKey() const { return key_; }

    private:
        std::shared_ptr<EVP_PKEY> key_;
    };

    // An empty archive (NoKey).
    ArchiveRepository();
    // An archive around a generated key (KeyGenerated).
    explicit ArchiveRepository(std::shared_ptr<EVP_PKEY> privateKey);
    // PKCS#12 DER bytes read from the stream (NotOpened until login). Unreadable bytes raise
    // RepositoryAccessException.
    explicit ArchiveRepository(std::istream& pkcs12);

    std::shared_ptr<Repository> clone() const override;
    void login(const std::u16string& password) override;
    bool addCertificate(const Certificate& certificate) override;
    void enumerate(std::uint32_t scope, const Visitor& visitor) override;
    KeyPair generateKeyPair(const std::u16string& keyName, std::uint32_t bits) override;
    Key privateKey(const Certificate& certificate) override;
    Bytes signHashWithKey(const std::string& hashName, const Bytes& hash, const Key& key) override;
    Bytes decryptWithKey(const Bytes& data, const Key& key) override;
    virtual ~ArchiveRepository();

    // Writes the archive as PKCS#12 DER bytes into the stream (Opened or KeyAndCertificate only).
    void save(const std::u16string& password, std::ostream& output);

    ArchiveState state() const;

    class ArchiveRepositoryImpl;

private:
    std::shared_ptr<ArchiveRepositoryImpl> impl_;
};

}  // namespace varn::signer
