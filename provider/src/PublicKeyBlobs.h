#pragma once
// The public-key blobs the provider hands out for a certificate's RSA key.
#include <optional>
#include <vector>

#include "platform/wintypes.h"
#include "varn/signer/PublicKey.h"

namespace zentrak::provider {

// CryptoAPI PUBLICKEYBLOB: BLOBHEADER {6, 2, 0, CALG_RSA_KEYX}, RSAPUBKEY {"RSA1", bit length, public
// exponent}, then the modulus little-endian; integers little-endian. Empty when the exponent does not
// fit in 32 bits.
std::optional<std::vector<BYTE>> capiPublicKeyBlob(const varn::signer::PublicKey& key);

// CNG BCRYPT_RSAKEY_BLOB for a public key: header (magic "RSA1", bitLength, exponent and modulus sizes,
// no primes), then the exponent and the modulus big-endian without leading zero bytes.
std::vector<BYTE> bcryptRsaPublicBlob(const varn::signer::PublicKey& key, ULONG bitLength);

}  // namespace zentrak::provider
