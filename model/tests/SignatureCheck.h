#pragma once
// Checks a remote signature the way a relying party would: with OpenSSL, against the certificate
// that the service handed out.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zentrak/testing/SignatureChecks.h"

namespace zentrak::model::test {

// RSA PKCS#1 v1.5 over the DigestInfo of hash under the named digest.
inline bool signatureVerifies(const X509* certificate, const std::string& algorithm,
                              const std::vector<uint8_t>& hash, const std::vector<uint8_t>& signature) {
    const EVP_MD* digest = EVP_get_digestbyname(algorithm.c_str());
    return digest && zentrak::testing::verifiesPkcs1(X509_get0_pubkey(certificate), digest, hash, signature);
}

inline std::vector<uint8_t> sha256Of(const std::string& data) {
    return zentrak::testing::digestOf(EVP_sha256(), std::vector<uint8_t>(data.begin(), data.end()));
}

}  // namespace zentrak::model::test
