/*
 * Helpers that check RSA PKCS#1 v1.5 signatures in tests. digestOf hashes data with a chosen
 * algorithm, and verifiesPkcs1 checks a signature over a hash that has already been computed.
 */
#include "zentrak/testing/SignatureChecks.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

namespace zentrak::testing {

bool verifiesPkcs1(EVP_PKEY* key, const EVP_MD* digest, const std::vector<unsigned char>& hash,
                   const std::vector<unsigned char>& signature) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr, EVP_PKEY_CTX_free);
    // The chain short-circuits: a null key, any failed setup step or a bad signature gives false.
    // With a null digest no signature algorithm is set, so the hash bytes are compared as the raw
    // padded data.
    const bool verified =
        context && EVP_PKEY_verify_init(context.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
        (!digest || EVP_PKEY_CTX_set_signature_md(context.get(), digest) == 1) &&
        EVP_PKEY_verify(context.get(), signature.data(), signature.size(), hash.data(), hash.size()) == 1;
    // Empties the OpenSSL error queue so that a failed check leaves nothing behind for later
    // OpenSSL calls to report.
    ERR_clear_error();
    return verified;
}

std::vector<unsigned char> digestOf(const EVP_MD* digest, const std::vector<unsigned char>& data) {
    std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // EVP_MAX_MD_SIZE fits any digest, and length trims the buffer, e.g. to 32 bytes for SHA-256.
    // If hashing fails, length stays 0 and the result is empty.
    EVP_Digest(data.data(), data.size(), out.data(), &length, digest, nullptr);
    out.resize(length);
    return out;
}

}  // namespace zentrak::testing
