#pragma once
// The abstract store of certificates and their private keys. The base implements the searches, the
// chain walk, the certificate requests and the signing and decryption wrappers on top of the
// primitives that each concrete repository supplies.
#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "varn/signer/Certificate.h"
#include "varn/signer/CertificateRequest.h"
#include "varn/signer/DistinguishedName.h"
#include "varn/signer/PublicKey.h"

namespace varn::signer {

// A private key inside the repository that made it; only that repository can use it. Each concrete
// repository derives its own kind.
class PrivateKeyHandle {
public:
    virtual ~PrivateKeyHandle() = default;
};

struct KeyPair {
    PublicKey publicKey;
    std::shared_ptr<PrivateKeyHandle> privateKey;
};

struct CertificateChain {
    // Base walk: 0 when it reached a root, 1 when it stopped without one.
    std::uint32_t status = 0;
    std::vector<Certificate> certificates;  // the given certificate first
};

class Repository {
public:
    enum class Then { Continue = 0, Stop = 1 };

    // Bit masks selecting certificates for an enumeration. The concrete repository gives each bit its
    // meaning; 0x0F end entities, 0x10 issuing, 0x20 intermediate, 0x40 root authorities.
    struct Scope {
        static constexpr std::uint32_t All = 0xFF;
        static constexpr std::uint32_t Authorities = 0xF0;
    };

    using Bytes = std::vector<unsigned char>;
    using Key = std::shared_ptr<PrivateKeyHandle>;
    using Visitor = std::function<Then(const Certificate&)>;

    // The virtual operations keep this order (slots 0 to 20).
    virtual std::shared_ptr<Repository> clone() const = 0;
    virtual void login(const std::u16string& password);
    virtual void logout();
    virtual void forEach(std::uint32_t scope, const std::function<void(const Certificate&)>& callable);
    virtual Certificate findByFingerprint(const std::string& fingerprint);
    virtual Certificate findByIssuerAndSerial(const DistinguishedName& issuer, const std::string& serial);
    virtual Certificate findIssuer(const Certificate& certificate);
    virtual CertificateChain certificateChain(const Certificate& certificate);
    virtual std::shared_ptr<X509_REQ> buildCertificateRequest(
        const std::u16string& keyName, const std::vector<SubjectEntry>& subject,
        const std::vector<AlternativeName>& alternativeNames, std::uint32_t bits);
    virtual std::shared_ptr<X509_REQ> buildDefaultCertificateRequest(const std::u16string& keyName,
                                                                     std::uint32_t bits);
    virtual bool addCertificate(const Certificate& certificate) = 0;
    virtual Bytes sign(const Bytes& data, const Certificate& certificate, const std::string& hashName);
    virtual Bytes signHash(const Bytes& hash, const Certificate& certificate, const std::string& hashName);
    virtual Bytes decrypt(const Bytes& data, const Certificate& certificate);
    virtual void enumerate(std::uint32_t scope, const Visitor& visitor) = 0;
    virtual Certificate find(const std::function<bool(const Certificate&)>& predicate);
    virtual KeyPair generateKeyPair(const std::u16string& keyName, std::uint32_t bits) = 0;
    virtual Key privateKey(const Certificate& certificate) = 0;
    virtual Bytes signDataWithKey(const Bytes& data, const Key& key, const std::string& hashName);
    // PKCS#1 version 1.5; an empty hash name signs the bytes as they are, without a DigestInfo.
    virtual Bytes signHashWithKey(const std::string& hashName, const Bytes& hash, const Key& key) = 0;
    virtual Bytes decryptWithKey(const Bytes& data, const Key& key) = 0;

protected:
    Repository();
    Repository(const Repository&) = default;
    Repository& operator=(const Repository&) = default;
    // Not virtual (the base has no destructor slot): a repository is destroyed through its own class,
    // for example by the shared pointer that made it.
    ~Repository() = default;
};

}  // namespace varn::signer
