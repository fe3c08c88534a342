/*
 * Holds an X.509 name as a list of entries plus its DER encoding. Each entry keeps the attribute's
 * dotted OID, its value cut at the first zero byte for display and lookup, and the full raw bytes
 * for comparison. Equality ignores entry order, print writes /SN=value pairs, and displayName
 * picks a single readable label straight from an X509_NAME.
 */
#include "varn/signer/DistinguishedName.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <tuple>

#include "varn/signer/Exceptions.h"

namespace varn::signer {

namespace {

std::string bytesOf(const ASN1_STRING* string) {
    if (string == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(string)),
                       static_cast<size_t>(ASN1_STRING_length(string)));
}

std::string upToZero(const std::string& bytes) {
    // strlen stops at the first zero byte, so "ab\0c" becomes "ab".
    return bytes.substr(0, std::strlen(bytes.c_str()));
}

// Short name of a known dotted OID, or the OID text itself when OpenSSL has no name for it.
std::string shortNameOf(const std::string& oid) {
    ASN1_OBJECT* object = OBJ_txt2obj(oid.c_str(), 1);
    const int nid = object ? OBJ_obj2nid(object) : NID_undef;
    ASN1_OBJECT_free(object);
    const char* shortName = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    return shortName ? shortName : oid;
}

}  // namespace

DistinguishedName::DistinguishedName(const X509_NAME* name) {
    if (name == nullptr) return;
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        char oid[256] = {};
        // no_name 1 gives the dotted form, so entries are matched by numeric OID rather than by
        // name.
        OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
        std::string raw = bytesOf(X509_NAME_ENTRY_get_data(entry));
        entries.push_back({oid, upToZero(raw), std::move(raw)});
    }
    // The DER is taken once here; a name that fails to encode leaves der empty.
    const int length = i2d_X509_NAME(name, nullptr);
    if (length > 0) {
        der.resize(static_cast<size_t>(length));
        unsigned char* out = der.data();
        i2d_X509_NAME(name, &out);
    }
}

DistinguishedName DistinguishedName::fromDer(const std::vector<unsigned char>& der) {
    const unsigned char* cursor = der.data();
    // The length guard keeps the cast to long from overflowing before d2i is called.
    X509_NAME* decoded = der.size() <= static_cast<size_t>(LONG_MAX)
                             ? d2i_X509_NAME(nullptr, &cursor, static_cast<long>(der.size()))
                             : nullptr;
    if (decoded == nullptr) {
        ERR_clear_error();
        throw BaseException("Erro ao converter X509_NAME");
    }
    DistinguishedName name(decoded);
    X509_NAME_free(decoded);
    // The input bytes replace the re-encoded DER, so encoded() gives back exactly what was
    // decoded.
    name.der = der;
    return name;
}

std::vector<unsigned char> DistinguishedName::encoded() const {
    return der;
}

// Translates the short name to its dotted OID and returns the first entry with it; an unknown name
// or an absent attribute gives an empty string.
std::string DistinguishedName::valueOf(const std::string& shortName) const {
    const int nid = OBJ_sn2nid(shortName.c_str());
    const ASN1_OBJECT* object = nid != NID_undef ? OBJ_nid2obj(nid) : nullptr;
    char oid[80] = {};
    if (object == nullptr || OBJ_obj2txt(oid, sizeof oid, object, 1) <= 0) return {};
    for (const auto& entry : entries)
        if (entry.oid == oid) return entry.value;
    return {};
}

// Compares OIDs with raw values, order ignored: C=BR then O=X equals O=X then C=BR. Names that
// differ only after a zero byte stay unequal.
bool DistinguishedName::operator==(const DistinguishedName& other) const {
    if (this == &other) return true;
    if (entries.size() != other.entries.size()) return false;
    // Equal as multisets: sorted, the lists must match one to one.
    auto sortedKeys = [](const std::vector<Entry>& list) {
        std::vector<std::pair<const std::string*, const std::string*>> keys;
        keys.reserve(list.size());
        // Pointers avoid copying the strings while sorting.
        for (const auto& entry : list) keys.emplace_back(&entry.oid, &entry.rawValue);
        std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
            return std::tie(*a.first, *a.second) < std::tie(*b.first, *b.second);
        });
        return keys;
    };
    const auto left = sortedKeys(entries);
    const auto right = sortedKeys(other.entries);
    return std::equal(left.begin(), left.end(), right.begin(), [](const auto& a, const auto& b) {
        return *a.first == *b.first && *a.second == *b.second;
    });
}

void DistinguishedName::print(std::ostream& out) const {
    for (const auto& entry : entries) out << '/' << shortNameOf(entry.oid) << '=' << entry.value;
}

std::ostream& operator<<(std::ostream& out, const DistinguishedName& name) {
    name.print(out);
    return out;
}

std::string displayName(const X509_NAME* name) {
    std::string commonName, unit, organization;
    const int count = name ? X509_NAME_entry_count(name) : 0;
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        std::string* slot = nid == NID_commonName               ? &commonName
                            : nid == NID_organizationalUnitName ? &unit
                            : nid == NID_organizationName       ? &organization
                                                                : nullptr;
        // Later entries of the same kind overwrite earlier ones, so with two OU entries the last
        // wins.
        if (slot) *slot = upToZero(bytesOf(X509_NAME_ENTRY_get_data(entry)));
    }
    // Preference is common name, then organizational unit, then organization; with none of them
    // the result is empty.
    if (!commonName.empty()) return commonName;
    if (!unit.empty()) return unit;
    return organization;
}

}  // namespace varn::signer
