#pragma once
// Base64 text, digests chosen by name and the library's one-time OpenSSL set-up.
#include <cstddef>
#include <string>
#include <vector>

namespace varn::signer {

// One-time set-up of OpenSSL (error texts, built-in configuration modules); safe from any thread.
void initCryptoLibrary();

// Standard base64 (A-Z a-z 0-9 + /). White space between characters is skipped; one byte is dropped
// from the end for each "=". Any other character raises
// boost::archive::iterators::dataflow_exception ("attempt to decode a value not in base64 char set").
std::vector<unsigned char> decodeBase64(std::string text);

// Standard base64 padded with "=" to a multiple of 4 characters, without line breaks.
std::string encodeBase64(std::vector<unsigned char> bytes);

// The digest of the data with the OpenSSL digest of that name or alias ("SHA256", "sha1", ...).
// An empty name gives the null digest (0 bytes). An unknown name raises
// SignatureException("Invalid option for hash").
std::vector<unsigned char> digestByName(const void* data, std::size_t length, const std::string& name);

}  // namespace varn::signer
