#include "pkcs11/Pkcs11Module.h"
#include "zentrak/provider/SigningSession.h"

namespace zentrak::provider::pkcs11 {

void approveAndSign(model::KeyReference& key, const std::u16string& hashName, const uint8_t* data, size_t length,
                    uint8_t* output, size_t capacity) {
    // A phone asks its user itself; a Lumora key signs with a session token the user approved earlier.
    AuthenticationParameters parameters;
    findSessionToken(key, [&](const std::u16string& token) { parameters[u"sessionToken"] = token; });
    sign(key, hashName, data, length, output, capacity, parameters);
}

}  // namespace zentrak::provider::pkcs11
