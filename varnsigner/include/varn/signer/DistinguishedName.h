#pragma once
// A subject or issuer name: its entries in order and its DER encoding.
#include <openssl/types.h>

#include <ostream>
#include <string>
#include <vector>

namespace varn::signer {

class DistinguishedName {
public:
    struct Entry {
        std::string oid;       // dotted numeric attribute type
        std::string value;     // the string's bytes as stored, up to the first zero byte
        std::string rawValue;  // all of the string's bytes as stored
    };

    DistinguishedName() = default;
    // A null name gives the empty name.
    explicit DistinguishedName(const X509_NAME* name);

    // A DER X.509 Name; the bytes are kept unchanged as its encoding. Bytes that are not a name raise
    // BaseException("Erro ao converter X509_NAME").
    static DistinguishedName fromDer(const std::vector<unsigned char>& der);
    // A copy of the DER encoding.
    std::vector<unsigned char> encoded() const;
    // The value of the first entry of the type that OpenSSL knows by this short name ("CN", "O"...);
    // empty when there is none or the short name is unknown.
    std::string valueOf(const std::string& shortName) const;

    // The same entries (type and full value bytes), each matched once, in any order.
    bool operator==(const DistinguishedName& other) const;
    bool operator!=(const DistinguishedName& other) const { return !(*this == other); }

    // "/C=BR/O=Example/CN=Name": OpenSSL's short name of each type (the dotted OID without one) and
    // the value as stored, nothing escaped.
    void print(std::ostream& out) const;

    std::vector<Entry> entries;
    std::vector<unsigned char> der;
};

std::ostream& operator<<(std::ostream& out, const DistinguishedName& name);

// The name shown for a subject or issuer: the last commonName value when not empty, else the last
// organizationalUnitName when not empty, else the last organizationName (possibly empty).
std::string displayName(const X509_NAME* name);

}  // namespace varn::signer
