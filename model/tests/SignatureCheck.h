#pragma once
// Checks a remote signature the way a relying party would: with OpenSSL, against the certificate
// that the service handed out.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zentrak::model::test {

// RSA PKCS#1 v1.5 over the DigestInfo of hash under the named digest.
inline bool signatureVerifies(const X509* certificate, const std::string& algorithm,
                              const std::vector<uint8_t>& hash, const std::vector<uint8_t>& signature) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(const_cast<X509*>(certificate)),
                                                            EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr, EVP_PKEY_CTX_free);
    const bool verified =
        context && EVP_PKEY_verify_init(context.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_CTX_set_signature_md(context.get(), EVP_get_digestbyname(algorithm.c_str())) == 1 &&
        EVP_PKEY_verify(context.get(), signature.data(), signature.size(), hash.data(), hash.size()) == 1;
    ERR_clear_error();
    return verified;
}

inline std::vector<uint8_t> sha256Of(const std::string& data) {
    std::vector<uint8_t> digest(32);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

}  // namespace zentrak::model::test
