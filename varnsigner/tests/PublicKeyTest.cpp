/*
 * Checks PublicKey, which holds an RSA key as modulus and exponent bytes. The key can be read from
 * an EVP_PKEY, compared, and turned back into an EVP_PKEY or a PEM public key. Non-RSA and null
 * keys are refused with BaseException.
 */
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "varn/signer/Exceptions.h"
#include "varn/signer/PublicKey.h"

using namespace varn::signer;

namespace {

using EvpKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Generates a key with OpenSSL's quick keygen, passing a bit count only when bits is not zero. The
// pointer frees the key with EVP_PKEY_free.
EvpKey generate(const char* type, unsigned int bits = 0) {
    return EvpKey(bits ? EVP_PKEY_Q_keygen(nullptr, nullptr, type, static_cast<size_t>(bits))
                       : EVP_PKEY_Q_keygen(nullptr, nullptr, type),
                  EVP_PKEY_free);
}

const EvpKey& rsaKey() {
    // Created on first use and shared by every test in the file, so one 2048-bit key is generated
    // per run.
    static const EvpKey key = generate("RSA", 2048);
    return key;
}

}  // namespace

TEST(PublicKey, ReadsModulusAndExponentOfAnRsaKey) {
    const PublicKey key(rsaKey().get());
    // A 2048-bit modulus fills exactly 256 bytes with no leading zero byte.
    ASSERT_EQ(key.modulus.size(), 256u);
    EXPECT_NE(key.modulus[0], 0);
    // The exponent 65537 is held in its three minimal bytes.
    EXPECT_EQ(key.exponent, (std::vector<unsigned char>{0x01, 0x00, 0x01}));
}

TEST(PublicKey, KeyThatIsNotRsaIsRefused) {
    const EvpKey ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    ASSERT_TRUE(ec);
    try {
        PublicKey key(ec.get());
        FAIL() << "no error";
    } catch (const BaseException& e) {
        EXPECT_STREQ(e.what(), "Cannot get RSA key from private key");
    }
    // A null key is refused with the same exception type.
    EXPECT_THROW(PublicKey(static_cast<const EVP_PKEY*>(nullptr)), BaseException);
}

TEST(PublicKey, ExponentsCompareAsNumbersModuliAsBytes) {
    const std::vector<unsigned char> modulus{0xC3, 0x51, 0x07};
    const PublicKey a(modulus, {0x01, 0x00, 0x01});
    // Leading zero bytes of the exponent are ignored, so 00 01 00 01 equals 01 00 01 in either
    // operand order.
    EXPECT_TRUE(a == PublicKey(modulus, {0x00, 0x01, 0x00, 0x01}));
    EXPECT_TRUE(PublicKey(modulus, {0x00, 0x00, 0x01, 0x00, 0x01}) == a);
    EXPECT_FALSE(a == PublicKey(modulus, {0x01, 0x01, 0x00, 0x01}));
    EXPECT_FALSE(a == PublicKey(modulus, {0x01, 0x00, 0x03}));
    // Moduli compare byte for byte, so an extra leading zero makes them differ.
    EXPECT_FALSE(a == PublicKey({0x00, 0xC3, 0x51, 0x07}, {0x01, 0x00, 0x01}));
    EXPECT_FALSE(a == PublicKey({0xC3, 0x51, 0x08}, {0x01, 0x00, 0x01}));
}

TEST(PublicKey, EvpKeyAndPemRoundTrip) {
    const PublicKey key(rsaKey().get());

    const EvpKey rebuilt(key.toEvpKey(), EVP_PKEY_free);
    ASSERT_TRUE(rebuilt);
    // EVP_PKEY_eq returns 1 only when the rebuilt key matches the original.
    EXPECT_EQ(EVP_PKEY_eq(rebuilt.get(), rsaKey().get()), 1);

    const std::string pem = key.toPem();
    EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    EXPECT_NE(pem.find("\n-----END PUBLIC KEY-----\n"), std::string::npos);

    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    // Parses the PEM back through a read-only memory BIO and checks that the same key comes out.
    const EvpKey parsed(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(PublicKey(parsed.get()) == key);
}

TEST(PublicKey, LeadingZeroBytesOfTheModulusDoNotChangeTheKey) {
    const PublicKey key(rsaKey().get());
    std::vector<unsigned char> padded{0x00};
    padded.insert(padded.end(), key.modulus.begin(), key.modulus.end());
    // The padded modulus rebuilds the same key, and reading it back gives the unpadded bytes, so
    // the comparison holds.
    const EvpKey rebuilt(PublicKey(padded, key.exponent).toEvpKey(), EVP_PKEY_free);
    ASSERT_TRUE(rebuilt);
    EXPECT_TRUE(PublicKey(rebuilt.get()) == key);
}
