#pragma once
// Small pieces that the fake services share: JSON texts, random codes, HTTP dates, holders'
// certificates, RSA signatures over a given hash.
#include <json/json.h>
#include <openssl/types.h>

#include <optional>
#include <string>
#include <vector>

#include "zentrak/testing/HexText.h"
#include "zentrak/testing/TestCertificates.h"
#include "zentrak/testing/TestHttpsServer.h"

namespace zentrak::testing::fake {

// That many random bytes.
std::vector<unsigned char> randomBytes(size_t count);
// Lower-case hexadecimal of that many random bytes.
std::string randomHex(size_t bytes);

// Compact JSON text, UTF-8 as it stands.
std::string writeJson(const Json::Value& value);
// Nothing when the text is not JSON.
std::optional<Json::Value> parseJson(const std::string& text);
CannedResponse jsonResponse(const Json::Value& value, int status = 200);
// {"message": text}
CannedResponse messageResponse(int status, const std::string& text);

// An HTTP date; each revision is one second later than the one before.
std::string httpDate(long revision);

// A holder's signing certificate as the services issue them: C=BR, O=ICP-Brasil,
// CN=holderName:identityCode, an end entity for signatures, with eight random serial bytes.
CertificateSpec holderCertificateSpec(const std::string& holderName, const std::string& identityCode);

// True when pem is a public key (SubjectPublicKeyInfo PEM).
bool validPublicKey(const std::string& pem);

// RSA PKCS#1 v1.5 over the DigestInfo of hash for a digest that OpenSSL knows by that name ("SHA256",
// "sha1" ...), over the bytes as given otherwise. Nothing when the hash does not fit the digest or the key.
std::optional<std::string> signHash(EVP_PKEY* key, const std::string& algorithm, const std::string& hash);

}  // namespace zentrak::testing::fake
