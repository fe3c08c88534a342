/*
 * Checks the two public-key blob builders against a 2048-bit RSA key whose modulus bytes run 0x80,
 * 0x01, 0x02 … 0xFF. The CryptoAPI blob must hold its header, the exponent as a 32-bit value and
 * the modulus in reversed byte order. The CNG blob must hold its header, then the exponent and
 * modulus big-endian with leading zero bytes dropped.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "PublicKeyBlobs.h"
#include "platform/bcryptkeys.h"
#include "platform/capi.h"

namespace zentrak::provider {
namespace {

// A 2048-bit modulus 80 01 02 ... (the top bit set).
std::vector<unsigned char> modulus2048() {
    std::vector<unsigned char> modulus(256);
    for (size_t i = 0; i < modulus.size(); ++i) modulus[i] = static_cast<unsigned char>(i);
    // Byte 0 is overwritten with 0x80 so the top bit is set and the value is a full 2048 bits,
    // while the last byte stays 0xFF.
    modulus[0] = 0x80;
    return modulus;
}

TEST(CapiPublicKeyBlob, HoldsHeaderExponentAndTheModulusLittleEndian) {
    const varn::signer::PublicKey key(modulus2048(), {0x00, 0x01, 0x00, 0x01});
    const auto blob = capiPublicKeyBlob(key);
    ASSERT_TRUE(blob);
    // 276 = 8 bytes of BLOBHEADER + 12 of RSAPUBKEY + 256 modulus bytes.
    ASSERT_EQ(blob->size(), 276u);
    BLOBHEADER header;
    RSAPUBKEY rsa;
    std::memcpy(&header, blob->data(), sizeof header);
    std::memcpy(&rsa, blob->data() + 8, sizeof rsa);
    EXPECT_EQ(header.bType, PUBLICKEYBLOB);
    EXPECT_EQ(header.bVersion, CUR_BLOB_VERSION);
    EXPECT_EQ(header.aiKeyAlg, CALG_RSA_KEYX);
    EXPECT_EQ(rsa.magic, 0x31415352u);
    EXPECT_EQ(rsa.bitlen, 2048u);
    EXPECT_EQ(rsa.pubexp, 65537u);
    // Offset 20 is the first byte after both headers; reversed order puts modulus[255] (0xFF)
    // there.
    EXPECT_EQ((*blob)[20], 0xFF);   // the modulus' last byte first
    EXPECT_EQ(blob->back(), 0x80);  // its first byte last
}

TEST(CapiPublicKeyBlob, AnExponentWiderThanThirtyTwoBitsHasNoBlob) {
    EXPECT_FALSE(capiPublicKeyBlob(varn::signer::PublicKey(modulus2048(), {0x01, 0x00, 0x00, 0x00, 0x01})));
    // Five bytes, but the leading zero leaves 0xFFFFFFFF, which still fits in 32 bits.
    EXPECT_TRUE(capiPublicKeyBlob(varn::signer::PublicKey(modulus2048(), {0x00, 0xFF, 0xFF, 0xFF, 0xFF})));
}

TEST(BcryptRsaPublicBlob, HoldsExponentAndModulusBigEndianWithoutLeadingZeros) {
    std::vector<unsigned char> modulus = modulus2048();
    // The extra leading zero makes 257 bytes, which the blob must trim back to 256.
    modulus.insert(modulus.begin(), 0x00);
    const std::vector<BYTE> blob =
        bcryptRsaPublicBlob(varn::signer::PublicKey(modulus, {0x00, 0x01, 0x00, 0x01}), 2048);
    // 283 = 24-byte BCRYPT_RSAKEY_BLOB + 3 exponent bytes (00 01 00 01 without its zero) + 256
    // modulus bytes.
    ASSERT_EQ(blob.size(), 283u);
    BCRYPT_RSAKEY_BLOB header;
    std::memcpy(&header, blob.data(), sizeof header);
    EXPECT_EQ(header.Magic, BCRYPT_RSAPUBLIC_MAGIC);
    EXPECT_EQ(header.BitLength, 2048u);
    EXPECT_EQ(header.cbPublicExp, 3u);
    EXPECT_EQ(header.cbModulus, 256u);
    EXPECT_EQ(header.cbPrime1, 0u);
    EXPECT_EQ(header.cbPrime2, 0u);
    EXPECT_EQ(std::vector<BYTE>(blob.begin() + 24, blob.begin() + 27), (std::vector<BYTE>{0x01, 0x00, 0x01}));
    // Offset 27 is the modulus' first byte, kept first in big-endian order.
    EXPECT_EQ(blob[27], 0x80);
}

}  // namespace
}  // namespace zentrak::provider
