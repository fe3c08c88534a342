#pragma once
// What a PKCS#10 certificate request is made of: the subject's entries and the subject alternative
// names. Repository::buildCertificateRequest and buildDefaultCertificateRequest build the request.
#include <string>
#include <vector>

namespace varn::signer {

struct SubjectEntry {
    std::string field;  // OpenSSL short name ("CN", "O" ...), long name or dotted OID
    std::string label;  // not read when a request is built
    std::string value;  // UTF-8
};

// One entry of the subjectAltName extension.
struct AlternativeName {
    std::string extension;  // must name subjectAltName ("subjectAltName" or "2.5.29.17"), else ignored
    std::string kind;       // general-name type as decimal text: 0 otherName ... 8 registeredID
    std::string oid;        // otherName: its type; registeredID: "dotted OID=short name=long name"
    std::string value;      // UTF-8
    std::vector<SubjectEntry> directoryEntries;  // directoryName (kind 4)
};

// C = "BR", ST = "Sao Paulo", O = defaultSubjectOrganization(), OU = "Produtos",
// CN = "Varnolt Lunaris Digital SA".
std::vector<SubjectEntry> defaultSubject();

// The organisation of the default subject: the maker's Internet domain name (a library setting).
std::string defaultSubjectOrganization();
void setDefaultSubjectOrganization(std::string organization);

}  // namespace varn::signer
