/*
 * Reads certificate extensions from OpenSSL X509 objects and turns them into plain strings or
 * booleans. decodeFirst decodes the first occurrence of an extension by NID, and the Ptr wrappers
 * hold the result. keyUsageNames and policyOids flatten key usages and policy OIDs into text
 * through oidText. allowsSubordinateAuthorities and isUnmarkedSelfIssued judge a certificate's
 * place in a chain from its basic constraints and from issuer/subject equality.
 */
#include "varn/signer/CertificateExtensions.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <climits>
#include <stdexcept>

#include "varn/signer/DistinguishedName.h"

namespace varn::signer {

namespace {

// OpenSSL keeps decoded extensions in a cache inside the certificate and fills it under its own lock.
X509* cached(const X509* certificate) {
    // OpenSSL's cache-filling calls take a non-const X509, so the const pointer is cast only for
    // them.
    return const_cast<X509*>(certificate);
}

template <typename T>
T* decodeFirst(const X509* certificate, int nid) {
    // With an index pointer, OpenSSL returns the first matching extension after *index instead of
    // failing when the extension appears twice; -1 starts at the beginning.
    int index = -1;
    return static_cast<T*>(X509_get_ext_d2i(certificate, nid, nullptr, &index));
}

struct KeyUsageName {
    uint32_t flag;
    const char* name;
};

// RFC 5280 bits 0 to 8 in order, as OpenSSL's flags.
const KeyUsageName keyUsageTable[] = {
    {KU_DIGITAL_SIGNATURE, "Digital Signature"},
    {KU_NON_REPUDIATION, "Non-Repudiation"},
    {KU_KEY_ENCIPHERMENT, "Key Encipherment"},
    {KU_DATA_ENCIPHERMENT, "Data Encipherment"},
    {KU_KEY_AGREEMENT, "Key Agreement"},
    {KU_KEY_CERT_SIGN, "Key Cert Sign"},
    {KU_CRL_SIGN, "Key CRL Sign"},
    {KU_ENCIPHER_ONLY, "Key Encipher Only"},
    {KU_DECIPHER_ONLY, "Key Decipher Only"},
};

}  // namespace

std::vector<std::string> keyUsageNames(const X509* certificate) {
    std::vector<std::string> names;
    const uint32_t usage = X509_get_key_usage(cached(certificate));
    // Names come out in table order, one per set flag.
    for (const auto& entry : keyUsageTable) {
        if (usage & entry.flag) names.emplace_back(entry.name);
    }
    // Extended key usages are decoded from the raw bytes of the first such extension and appended
    // after the key usage names, but only when some key usage bit is set.
    const auto [data, length] = extensionData(certificate, NID_ext_key_usage);
    if (data == nullptr || usage == 0) return names;
    const unsigned char* cursor = data;
    // d2i advances cursor. The decoded stack is owned here and freed on both paths, including when
    // oidText throws.
    EXTENDED_KEY_USAGE* purposes = d2i_EXTENDED_KEY_USAGE(nullptr, &cursor, length);
    if (purposes == nullptr) return names;
    try {
        for (int i = 0; i < sk_ASN1_OBJECT_num(purposes); ++i) {
            names.push_back(oidText(sk_ASN1_OBJECT_value(purposes, i)));
        }
    } catch (...) {
        EXTENDED_KEY_USAGE_free(purposes);
        throw;
    }
    EXTENDED_KEY_USAGE_free(purposes);
    return names;
}

// One OID text per policy, in the order they appear; a certificate without a policies extension
// gives an empty list.
std::vector<std::string> policyOids(const X509* certificate) {
    std::vector<std::string> oids;
    CERTIFICATEPOLICIES* policies = decodeFirst<CERTIFICATEPOLICIES>(certificate, NID_certificate_policies);
    if (policies == nullptr) return oids;
    try {
        for (int i = 0; i < sk_POLICYINFO_num(policies); ++i) {
            oids.push_back(oidText(sk_POLICYINFO_value(policies, i)->policyid));
        }
    } catch (...) {
        CERTIFICATEPOLICIES_free(policies);
        throw;
    }
    CERTIFICATEPOLICIES_free(policies);
    return oids;
}

// Measures first, then writes into a buffer one byte larger for the terminator and trims it. Known
// OIDs come back by name, others in dotted form. The INT_MAX check keeps length + 1 from
// overflowing.
std::string oidText(const ASN1_OBJECT* object) {
    const int length = OBJ_obj2txt(nullptr, 0, object, 0);
    if (length <= 0) return {};
    if (length == INT_MAX) throw std::overflow_error("object identifier text too long");
    std::string text(static_cast<size_t>(length) + 1, '\0');
    OBJ_obj2txt(text.data(), length + 1, object, 0);
    text.resize(static_cast<size_t>(length));
    return text;
}

// Raw bytes of the first extension with this NID, still owned by the certificate; the result is
// {nullptr, 0} when it is absent.
std::pair<const unsigned char*, int> extensionData(const X509* certificate, int nid) {
    const int index = X509_get_ext_by_NID(certificate, nid, -1);
    if (index < 0) return {nullptr, 0};
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(certificate, index));
    if (value == nullptr) return {nullptr, 0};
    return {ASN1_STRING_get0_data(value), ASN1_STRING_length(value)};
}

BasicConstraintsPtr basicConstraintsOf(const X509* certificate) {
    return BasicConstraintsPtr(decodeFirst<BASIC_CONSTRAINTS>(certificate, NID_basic_constraints));
}

GeneralNamesPtr subjectAltNamesOf(const X509* certificate) {
    return GeneralNamesPtr(decodeFirst<GENERAL_NAMES>(certificate, NID_subject_alt_name));
}

// No basic constraints at all counts as allowing, and a non-CA never allows. A CA without a path
// length allows; with one, it allows only when the length is above zero, so pathLen 0 gives false
// and 1 gives true.
bool allowsSubordinateAuthorities(const X509* certificate) {
    const BasicConstraintsPtr constraints = basicConstraintsOf(certificate);
    if (!constraints) return true;
    if (!constraints->ca) return false;
    if (constraints->pathlen == nullptr || ASN1_STRING_length(constraints->pathlen) == 0) return true;
    return ASN1_INTEGER_get(constraints->pathlen) > 0;
}

// True only for a certificate that OpenSSL does not treat as a CA, that carries no basic
// constraints extension, and whose issuer and subject hold the same attributes in any order.
bool isUnmarkedSelfIssued(const X509* certificate) {
    if (X509_check_ca(cached(certificate)) != 0) return false;
    if (X509_get_ext_by_NID(certificate, NID_basic_constraints, -1) >= 0) return false;
    return DistinguishedName(X509_get_issuer_name(certificate)) ==
           DistinguishedName(X509_get_subject_name(certificate));
}

}  // namespace varn::signer
