/*
 * Holds an RSA public key as big-endian modulus and exponent bytes read from an OpenSSL key; only
 * RSA and RSA-PSS keys are accepted. The bytes can be compared, rebuilt into a fresh EVP_PKEY, or
 * written as PEM. toPem builds the key through toEvpKey and frees it after writing.
 */
#include "varn/signer/PublicKey.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <algorithm>
#include <boost/numeric/conversion/cast.hpp>
#include <memory>

#include "varn/signer/Exceptions.h"

namespace varn::signer {

namespace {

using BignumPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// The key's RSA number `param` as big-endian bytes, or false when it cannot be read.
bool readNumber(const EVP_PKEY* key, const char* param, std::vector<unsigned char>& out) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, param, &raw) != 1) return false;
    const BignumPtr number(raw, BN_free);
    // BN_num_bytes gives the minimal length, so the bytes carry no leading zero, and a zero number
    // gives an empty vector.
    out.resize(static_cast<std::size_t>(BN_num_bytes(number.get())));
    return BN_bn2binpad(number.get(), out.data(), static_cast<int>(out.size())) >= 0;
}

BignumPtr toBignum(const std::vector<unsigned char>& bytes) {
    // numeric_cast throws when the byte count does not fit in an int.
    BignumPtr number(BN_bin2bn(bytes.data(), boost::numeric_cast<int>(bytes.size()), nullptr), BN_free);
    if (!number) throw BaseException("Cannot read key number (BN_bin2bn)");
    return number;
}

}  // namespace

PublicKey::PublicKey(const EVP_PKEY* key) {
    if (key == nullptr || !(EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "RSA-PSS"))) {
        throw BaseException("Cannot get RSA key from private key");
    }
    if (!readNumber(key, OSSL_PKEY_PARAM_RSA_N, modulus)) throw BaseException("Cannot extract modulus");
    if (!readNumber(key, OSSL_PKEY_PARAM_RSA_E, exponent)) throw BaseException("Cannot extract exponent");
}

bool PublicKey::operator==(const PublicKey& other) const {
    if (modulus != other.modulus) return false;
    // Exponents are equal when they agree after ignoring leading zero bytes, so {01 00 01} equals
    // {00 01 00 01} with a surplus of 1. The modulus has to match byte for byte.
    const auto& shorter = exponent.size() <= other.exponent.size() ? exponent : other.exponent;
    const auto& longer = exponent.size() <= other.exponent.size() ? other.exponent : exponent;
    const std::size_t surplus = longer.size() - shorter.size();
    for (std::size_t i = 0; i < surplus; ++i) {
        if (longer[i] != 0) return false;
    }
    return std::equal(shorter.begin(), shorter.end(), longer.begin() + static_cast<std::ptrdiff_t>(surplus));
}

// The caller owns the returned key and must free it with EVP_PKEY_free, as toPem does.
EVP_PKEY* PublicKey::toEvpKey() const {
    const BignumPtr e = toBignum(exponent);
    const BignumPtr n = toBignum(modulus);

    const std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(),
                                                                                  OSSL_PARAM_BLD_free);
    if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        throw BaseException("Cannot build RSA key parameters (OSSL_PARAM_BLD_push_BN)");
    }
    const std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
        OSSL_PARAM_BLD_to_param(builder.get()), OSSL_PARAM_free);
    // The rebuilt key is always plain RSA, even when it was read from an RSA-PSS key.
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        throw BaseException("Cannot build RSA key (EVP_PKEY_fromdata)");
    }
    return key;
}

std::string PublicKey::toPem() const {
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(toEvpKey(), EVP_PKEY_free);
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) {
        throw BaseException("Cannot write public key (PEM_write_bio_PUBKEY)");
    }
    std::string pem;
    char buffer[1024];
    int read = 0;
    // Drains the memory BIO in 1024-byte chunks until it reports nothing more to read.
    while ((read = BIO_read(bio.get(), buffer, sizeof buffer)) > 0)
        pem.append(buffer, static_cast<std::size_t>(read));
    return pem;
}

}  // namespace varn::signer
