#pragma once
// The one parsed certificate that copies of a Certificate share.
#include <openssl/x509.h>

#include "varn/signer/Certificate.h"

namespace varn::signer {

class Certificate::CertificateImpl {
public:
    // Takes ownership of a non-null certificate.
    explicit CertificateImpl(X509* x509) : x509_(x509) {}
    ~CertificateImpl() { X509_free(x509_); }
    CertificateImpl(const CertificateImpl&) = delete;
    CertificateImpl& operator=(const CertificateImpl&) = delete;

    // Non-const only for OpenSSL calls that fill the certificate's own extension cache.
    X509* x509() const { return x509_; }

private:
    X509* x509_;
};

}  // namespace varn::signer
