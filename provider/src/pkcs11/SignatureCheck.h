#pragma once
// A signature that comes back from a remote signer is handed to the application only when it is the
// key's RSA PKCS#1 v1.5 signature of what was sent: of the right length, over the right bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace varn::signer {
class Certificate;
}

namespace zentrak::provider::pkcs11 {

// hashName "SHA1", "SHA256", "SHA384" or "SHA512": signed is that hash, signed in its DigestInfo;
// empty: signed are the bytes as given.
bool isSignatureOf(const varn::signer::Certificate& certificate, const std::u16string& hashName,
                   const std::vector<uint8_t>& signedBytes, const std::vector<uint8_t>& signature);

}  // namespace zentrak::provider::pkcs11
