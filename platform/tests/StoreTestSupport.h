/*
 * Helpers shared by the store and key tests. endEntity makes distinct DER certificates that all
 * use the one key from sharedKey. sha1Of hashes DER, and add, find and walk use that hash to put
 * certificates into a CryptoAPI store, locate them by thumbprint and list what a store holds.
 * publicKeyOf rebuilds an OpenSSL RSA public key from raw big-endian numbers, so signatures can be
 * checked with OpenSSL.
 */
#pragma once
// Certificates and store helpers for the tests of the certificate stores and keys.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "platform/windows.h"
#include "zentrak/testing/HexText.h"
#include "zentrak/testing/SignatureChecks.h"
#include "zentrak/testing/TestCertificates.h"

namespace storetest {

using namespace zentrak::testing;

// The key is generated once, on the first call, and every later call returns a copy of the same
// key handle.
inline KeyPtr sharedKey() {
    static KeyPtr key = generateRsaKey(1024);
    return key;
}

// A self-signed end-entity certificate; the serial makes it distinct.
inline std::vector<BYTE> endEntity(unsigned serial, const std::string& name = "Holder") {
    CertificateSpec spec;
    spec.subject = {{"CN", name + " " + std::to_string(serial)}};
    // The serial becomes two big-endian bytes, for example 300 gives {0x01, 0x2C}. Only the low 16
    // bits count, so 65836 and 300 collide.
    spec.serial = {static_cast<unsigned char>(serial >> 8), static_cast<unsigned char>(serial & 0xFF)};
    spec.extensions = {{"basicConstraints", "CA:FALSE"}};
    const X509Ptr certificate = issueCertificate(spec, sharedKey().get());
    return toDer(certificate.get());
}

inline std::vector<BYTE> sha1Of(const std::vector<BYTE>& der) {
    return digestOf(EVP_sha1(), der);
}

inline std::vector<BYTE> bytesOf(PCCERT_CONTEXT context) {
    return {context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded};
}

// With the default disposition an existing copy is replaced only by a newer one. When added is not
// null it receives a context the caller must free.
inline BOOL add(HCERTSTORE store, const std::vector<BYTE>& der, DWORD disposition = CERT_STORE_ADD_NEWER,
                PCCERT_CONTEXT* added = nullptr) {
    return CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                            static_cast<DWORD>(der.size()), disposition, added);
}

// The context of a certificate in the store, or null.
inline PCCERT_CONTEXT find(HCERTSTORE store, const std::vector<BYTE>& der) {
    // Matching is by SHA-1 thumbprint. The blob points into hash, which lives until the call
    // returns. A non-null result must be freed by the caller.
    std::vector<BYTE> hash = sha1Of(der);
    CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.size()), hash.data()};
    return CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH,
                                      &blob, nullptr);
}

// The SHA-1 texts of the certificates of a store, in walk order.
inline std::vector<std::string> walk(HCERTSTORE store) {
    // Each enumeration call frees the context passed in, so nothing is left to free after the
    // loop.
    std::vector<std::string> seen;
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr)
        seen.push_back(hexOf(sha1Of(bytesOf(context))));
    return seen;
}

// An RSA public key from big-endian modulus and exponent.
inline KeyPtr publicKeyOf(const std::vector<BYTE>& modulus, const std::vector<BYTE>& exponent) {
    // BN_bin2bn reads big-endian bytes.
    BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    // The builder turns the numbers into a parameter array. The numbers, parameters, builder and
    // context are all freed before returning, and only the EVP_PKEY is kept.
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(context);
    // If this fails key stays null, and the returned KeyPtr is empty.
    EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(n);
    BN_free(e);
    return KeyPtr(key, EVP_PKEY_free);
}

}  // namespace storetest
