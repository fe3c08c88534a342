#pragma once
// The fingerprint text that identifies a certificate everywhere (SHA-1 of its DER encoding as lower-case
// hexadecimal bytes separated by one blank) and the same hexadecimal form for serial numbers.
#include <openssl/types.h>

#include <array>
#include <string>

namespace varn::signer {

// "3f 0a ..." (59 characters); empty when the digest fails.
std::string fingerprintOf(const X509* certificate);

// Any spelling of a fingerprint (upper case, colons, no blanks) in the fingerprint-text form:
// "AB:CD:EF" gives "ab cd ef", "abc" gives "ab c".
std::string normaliseFingerprint(const std::string& text);

// The 20 digest bytes of a fingerprint text: 20 hexadecimal numbers separated by white space, each
// stored as its low byte. Numbers the text lacks are left zero.
std::array<unsigned char, 20> fingerprintBytes(const std::string& fingerprint);

// The magnitude bytes of an integer (a serial number) as lower-case hexadecimal pairs separated by one
// blank; the sign is not shown.
std::string integerToHex(const ASN1_INTEGER* integer);

}  // namespace varn::signer
