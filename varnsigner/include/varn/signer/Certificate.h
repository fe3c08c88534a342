#pragma once
// An immutable X.509 certificate. Copies share one parsed certificate.
#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "varn/signer/CertificateDetail.h"
#include "varn/signer/DistinguishedName.h"
#include "varn/signer/PublicKey.h"

namespace varn::signer {

class Certificate {
public:
    // PEM text, raw DER bytes held in the string, or base64 DER. Anything else raises
    // std::invalid_argument ("Base64 passado [<text>] n\uFFFDo \uFFFD v\uFFFDlido"), or the base64
    // decoder's error for a character outside its alphabet.
    explicit Certificate(const std::string& text);
    // A copy of a certificate that the caller keeps. A null pointer raises BaseException.
    explicit Certificate(const X509* certificate);
    // DER bytes. Bytes that are not a certificate raise BaseException.
    Certificate(const unsigned char* der, std::uint32_t length);
    explicit Certificate(const std::vector<unsigned char>& der);

    std::vector<unsigned char> encoded() const;
    std::string toPem() const;
    // A new copy that the caller frees with X509_free.
    X509* duplicateX509() const;

    std::string fingerprint() const;
    std::string serialNumber() const;
    DistinguishedName subject() const;
    DistinguishedName issuer() const;
    // The subject's RSA key. A key that cannot be decoded raises BaseException("Error unpacking public key").
    PublicKey publicKey() const;
    // The subject's key as decoded with the certificate, shared by its copies and valid while one of them
    // lives; nullptr when it cannot be decoded. For checking signatures without decoding it again.
    const EVP_PKEY* subjectKey() const;
    // The subject's first commonName value; BaseException("Name Entry Not Found") without one.
    std::string commonName() const;
    // The kind of the certificate's own key: "RSA", "ECDSA", "DSA", or empty for any other kind.
    std::string keyAlgorithm() const;
    std::unique_ptr<CertificateDetail> detail() const;

    bool isCertificationAuthority() const;
    bool isEndEntity() const;
    bool isRootAuthority() const;
    // An authority below a root that may not issue authority certificates.
    bool isIssuingAuthority() const;
    // An authority below a root that may issue authority certificates.
    bool isIntermediateAuthority() const;
    bool isSignedBy(const PublicKey& key) const;

    // The same certificate: the same shared object or equal fingerprints.
    bool operator==(const Certificate& other) const;
    bool operator!=(const Certificate& other) const { return !(*this == other); }

    class CertificateImpl;

private:
    std::shared_ptr<CertificateImpl> impl_;
};

}  // namespace varn::signer
