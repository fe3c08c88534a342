/*
 * Checks a returned signature with OpenSSL. It uses the certificate's subject key and a verify
 * context from the default provider set to PKCS#1 v1.5 padding. A signature digest is set only
 * when hashName is one of the four names.
 */
#include "pkcs11/SignatureCheck.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "varn/signer/Certificate.h"

namespace zentrak::provider::pkcs11 {

namespace {

const EVP_MD* digestOf(const std::u16string& hashName) {
    if (hashName == u"SHA1") return EVP_sha1();
    if (hashName == u"SHA256") return EVP_sha256();
    if (hashName == u"SHA384") return EVP_sha384();
    if (hashName == u"SHA512") return EVP_sha512();
    return nullptr;
}

}  // namespace

bool isSignatureOf(const varn::signer::Certificate& certificate, const std::u16string& hashName,
                   const std::vector<uint8_t>& signedBytes, const std::vector<uint8_t>& signature) {
    // Decoded once with the certificate: decoding a key is the dearest step of a check.
    EVP_PKEY* key = const_cast<EVP_PKEY*>(certificate.subjectKey());
    // The length must equal the key's size, for example 256 bytes for a 2048-bit RSA key.
    if (!key || signature.size() != static_cast<size_t>(EVP_PKEY_get_size(key))) return false;
    // OpenSSL's own implementation, whatever engine the host application set as its default.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key, "provider=default"), EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
        return false;
    }
    const EVP_MD* digest = digestOf(hashName);
    // With a digest set, signedBytes must be that digest, and it is checked inside its DigestInfo.
    // Without a digest, signedBytes is compared with the recovered block as it is.
    if (digest && EVP_PKEY_CTX_set_signature_md(context.get(), digest) != 1) return false;
    return EVP_PKEY_verify(context.get(), signature.data(), signature.size(), signedBytes.data(),
                           signedBytes.size()) == 1;
}

}  // namespace zentrak::provider::pkcs11
