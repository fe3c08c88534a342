/*
 * Formats certificate SHA-1 fingerprints and ASN.1 integers as lowercase hex byte pairs separated
 * by single spaces. It also converts free-form fingerprints to that form and parses that form back
 * into 20 bytes. A null input or a failed digest gives an empty string rather than an exception.
 */
#include "varn/signer/Fingerprint.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cctype>
#include <sstream>

#include "varn/signer/Encoding.h"

namespace varn::signer {

namespace {

std::string hexBytes(const unsigned char* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        if (i > 0) text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace

std::string fingerprintOf(const X509* certificate) {
    initCryptoLibrary();
    static const EVP_MD* const sha1 = EVP_get_digestbyname("sha1");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (certificate == nullptr || sha1 == nullptr || !X509_digest(certificate, sha1, digest, &length))
        return {};
    return hexBytes(digest, length);
}

// Spaces and colons are dropped and letters lowered before regrouping in pairs, so "AB:CD:E"
// becomes "ab cd e". Other characters are kept as they are.
std::string normaliseFingerprint(const std::string& text) {
    std::string compact;
    for (char c : text) {
        if (c == ' ' || c == ':') continue;
        compact += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string result;
    for (size_t i = 0; i < compact.size(); ++i) {
        if (i > 0 && i % 2 == 0) result += ' ';
        result += compact[i];
    }
    return result;
}

// Reads up to 20 whitespace-separated hex numbers. Parsing stops at the first unreadable token and
// leaves the remaining bytes zero, and each number keeps only its low byte.
std::array<unsigned char, 20> fingerprintBytes(const std::string& fingerprint) {
    std::array<unsigned char, 20> bytes{};
    std::istringstream in(fingerprint);
    for (auto& byte : bytes) {
        unsigned int number = 0;
        if (!(in >> std::hex >> number)) break;
        byte = static_cast<unsigned char>(number & 0xFF);
    }
    return bytes;
}

std::string integerToHex(const ASN1_INTEGER* integer) {
    if (integer == nullptr) return {};
    // Writes the integer's content bytes as stored, so the sign of a negative value is not shown.
    return hexBytes(ASN1_STRING_get0_data(integer), static_cast<size_t>(ASN1_STRING_length(integer)));
}

}  // namespace varn::signer
