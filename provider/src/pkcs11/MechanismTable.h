#pragma once
// The token's mechanisms: five RSA signing mechanisms for 2048-bit keys and four digests, with the
// hash each one computes locally.
#include <map>
#include <string>

#include "pkcs11/Cryptoki.h"

namespace zentrak::provider::pkcs11 {

// Mechanism -> its info, ascending by mechanism; filled once.
const std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO>& mechanismTable();

// The hash a signing mechanism computes before signing ("SHA1", "SHA256", "SHA384", "SHA512", or empty
// for CKM_RSA_PKCS, which signs the data as given); false for a mechanism that does not sign.
bool signingHashName(CK_MECHANISM_TYPE mechanism, std::u16string& hashName);

// The hash of a digest mechanism; false for a mechanism that does not digest.
bool digestHashName(CK_MECHANISM_TYPE mechanism, std::u16string& hashName);

}  // namespace zentrak::provider::pkcs11
