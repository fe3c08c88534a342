#pragma once
// Readers of a certificate's extensions and the tests behind the authority kinds of Certificate.
// Functions taking a const X509 may let OpenSSL fill its own cache of decoded extensions (OpenSSL
// locks that cache itself).
#include <openssl/types.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace varn::signer {

// The names of the key-usage bits that are set ("Digital Signature", "Non-Repudiation", "Key
// Encipherment", "Data Encipherment", "Key Agreement", "Key Cert Sign", "Key CRL Sign", "Key Encipher
// Only", "Key Decipher Only"; all nine without a keyUsage extension), then the extended key usages
// unless the keyUsage extension has no bit set.
std::vector<std::string> keyUsageNames(const X509* certificate);

// The policy identifiers of the certificatePolicies extension, in order, as oidText gives them.
std::vector<std::string> policyOids(const X509* certificate);

// OpenSSL's long name of the object where it knows one, else its dotted numeric text.
std::string oidText(const ASN1_OBJECT* object);

// The raw value of the first extension with this NID, or (nullptr, 0). Points into the certificate.
std::pair<const unsigned char*, int> extensionData(const X509* certificate, int nid);

struct BasicConstraintsDeleter {
    void operator()(BASIC_CONSTRAINTS* p) const { BASIC_CONSTRAINTS_free(p); }
};
struct GeneralNamesDeleter {
    void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};
using BasicConstraintsPtr = std::unique_ptr<BASIC_CONSTRAINTS, BasicConstraintsDeleter>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, GeneralNamesDeleter>;

// The first basicConstraints or subjectAltName extension decoded, or null.
BasicConstraintsPtr basicConstraintsOf(const X509* certificate);
GeneralNamesPtr subjectAltNamesOf(const X509* certificate);

// Whether the certificate may issue authority certificates: true without basicConstraints or without a
// path-length constraint, false when cA is false, else whether the path length is above 0.
bool allowsSubordinateAuthorities(const X509* certificate);

// Not an authority for OpenSSL, no basicConstraints, and the issuer name equals the subject name.
bool isUnmarkedSelfIssued(const X509* certificate);

}  // namespace varn::signer
