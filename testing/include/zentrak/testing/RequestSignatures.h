#pragma once
// What the services check on a signed request, written from the wire format alone so that the fakes
// do not share code with the client: the signed envelope {"contentData", "signature"} and the request
// token "Bearer " + base64(RSA PKCS#1 v1.5 SHA-256 over the body's canonical text).
#include <openssl/types.h>

#include <optional>
#include <string>

namespace zentrak::testing {

std::string base64Encode(const std::string& bytes);
// Nothing for text that is not base64.
std::optional<std::string> base64Decode(const std::string& text);

// The public half of a key as SubjectPublicKeyInfo PEM (as clients register it).
std::string publicKeyPem(EVP_PKEY* key);

// RSA PKCS#1 v1.5 with SHA-256.
std::string signSha256(EVP_PKEY* key, const std::string& data);
bool verifySha256(const std::string& publicKeyPem, const std::string& data, const std::string& signature);

// The canonical text of a JSON object text: members sorted by name (bytes), strings as they stand,
// true as the member's name, false and null as nothing, numbers as signed 64-bit decimals, objects
// and arrays of objects in place. Nothing when the text is not a JSON object of that form.
std::optional<std::string> canonicalText(const std::string& json);

// The contentData of an envelope whose signature verifies with the key; nothing otherwise.
std::optional<std::string> verifiedEnvelopeContent(const std::string& body, const std::string& publicKeyPem);

// True when authorization is "Bearer " + a token that verifies over the canonical text of body.
bool requestTokenValid(const std::string& authorization, const std::string& body,
                       const std::string& publicKeyPem);

// An envelope around content, signed with key (as a service answers).
std::string makeEnvelope(const std::string& content, EVP_PKEY* key);

}  // namespace zentrak::testing
