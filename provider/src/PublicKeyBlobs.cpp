/*
 * Builds the CryptoAPI and CNG public-key blobs for an RSA key from its big-endian exponent and
 * modulus bytes, with leading zero bytes stripped first. Header records are appended by a raw copy
 * of their structures.
 */
#include "PublicKeyBlobs.h"

#include <algorithm>
#include <cstring>

#include "platform/bcryptkeys.h"
#include "platform/capi.h"

namespace zentrak::provider {

namespace {

// An empty or all-zero input gives an empty vector.
std::vector<BYTE> withoutLeadingZeros(const std::vector<unsigned char>& number) {
    const auto first =
        std::find_if(number.begin(), number.end(), [](unsigned char byte) { return byte != 0; });
    return std::vector<BYTE>(first, number.end());
}

template <typename Record>
void append(std::vector<BYTE>& blob, const Record& record) {
    const size_t at = blob.size();
    blob.resize(at + sizeof record);
    std::memcpy(blob.data() + at, &record, sizeof record);
}

// Counts bits up to the highest set bit of the first byte. A 256-byte modulus that starts with
// 0xC5 gives 255 * 8 + 8 = 2048, and {0x01, 0x00} gives 9.
DWORD bitCount(const std::vector<BYTE>& number) {
    if (number.empty()) return 0;
    DWORD bits = static_cast<DWORD>(number.size() - 1) * 8;
    for (BYTE top = number.front(); top; top >>= 1) ++bits;
    return bits;
}

}  // namespace

std::optional<std::vector<BYTE>> capiPublicKeyBlob(const varn::signer::PublicKey& key) {
    const std::vector<BYTE> exponent = withoutLeadingZeros(key.exponent);
    if (exponent.size() > sizeof(DWORD)) return std::nullopt;
    DWORD publicExponent = 0;
    // Folds up to four big-endian bytes into a DWORD: {0x01, 0x00, 0x01} gives 65537.
    for (BYTE byte : exponent) publicExponent = (publicExponent << 8) | byte;
    const std::vector<BYTE> modulus = withoutLeadingZeros(key.modulus);
    const DWORD bits = bitCount(modulus);

    std::vector<BYTE> blob;
    append(blob, BLOBHEADER{static_cast<BYTE>(PUBLICKEYBLOB), CUR_BLOB_VERSION, 0, CALG_RSA_KEYX});
    append(blob, RSAPUBKEY{BCRYPT_RSAPUBLIC_MAGIC, bits, publicExponent});
    // (bits + 7) / 8 bytes of modulus, least significant first.
    blob.insert(blob.end(), modulus.rbegin(), modulus.rend());
    return blob;
}

// The bit length comes from the caller, not from the modulus; the zeroed header leaves both prime
// sizes at 0.
std::vector<BYTE> bcryptRsaPublicBlob(const varn::signer::PublicKey& key, ULONG bitLength) {
    const std::vector<BYTE> exponent = withoutLeadingZeros(key.exponent);
    const std::vector<BYTE> modulus = withoutLeadingZeros(key.modulus);
    BCRYPT_RSAKEY_BLOB header{};
    header.Magic = BCRYPT_RSAPUBLIC_MAGIC;
    header.BitLength = bitLength;
    header.cbPublicExp = static_cast<ULONG>(exponent.size());
    header.cbModulus = static_cast<ULONG>(modulus.size());
    std::vector<BYTE> blob;
    append(blob, header);
    blob.insert(blob.end(), exponent.begin(), exponent.end());
    blob.insert(blob.end(), modulus.begin(), modulus.end());
    return blob;
}

}  // namespace zentrak::provider
