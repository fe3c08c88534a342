#pragma once
// RSA signatures checked with OpenSSL alone, as a relying party checks them.
#include <openssl/types.h>

#include <vector>

namespace zentrak::testing {

// True when signature is key's RSA PKCS#1 v1.5 signature of hash: over the DigestInfo of hash under
// digest, or over the bytes as they are for a null digest.
bool verifiesPkcs1(EVP_PKEY* key, const EVP_MD* digest, const std::vector<unsigned char>& hash,
                   const std::vector<unsigned char>& signature);

// The digest of the bytes.
std::vector<unsigned char> digestOf(const EVP_MD* digest, const std::vector<unsigned char>& data);

}  // namespace zentrak::testing
