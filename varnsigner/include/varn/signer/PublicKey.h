#pragma once
// An RSA public key as its modulus and exponent bytes.
#include <openssl/types.h>

#include <string>
#include <vector>

namespace varn::signer {

class PublicKey {
public:
    PublicKey() = default;
    PublicKey(std::vector<unsigned char> modulus, std::vector<unsigned char> exponent)
        : modulus(std::move(modulus)), exponent(std::move(exponent)) {}

    // The public part of an RSA key that the caller keeps. Another kind of key raises
    // BaseException("Cannot get RSA key from private key").
    explicit PublicKey(const EVP_PKEY* key);

    // Same modulus bytes and numerically equal exponents (01 00 01 equals 00 01 00 01).
    bool operator==(const PublicKey& other) const;
    bool operator!=(const PublicKey& other) const { return !(*this == other); }

    // A new OpenSSL key that the caller frees with EVP_PKEY_free.
    EVP_PKEY* toEvpKey() const;

    // The SubjectPublicKeyInfo as PEM text ("-----BEGIN PUBLIC KEY-----" ...).
    std::string toPem() const;

    // Big-endian, without a leading sign byte.
    std::vector<unsigned char> modulus;
    std::vector<unsigned char> exponent;
};

}  // namespace varn::signer
