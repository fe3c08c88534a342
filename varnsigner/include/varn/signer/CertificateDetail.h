#pragma once
// A certificate described for display, with the ICP-Brasil person or company data of its
// subjectAltName otherName entries.
#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "varn/signer/DateTimeInterval.h"

namespace varn::signer {

enum class IcpKind { None = 0, Person = 1, Company = 2 };

struct CertificateDetail {
    struct IcpRecord {
        virtual ~IcpRecord() = default;
    };

    struct PersonDescription : IcpRecord {
        std::string birthDate;
        std::string cpf;
        std::string nis;
        std::string rg;
        std::string rgIssuer;
        std::string cei;
        std::string voterId;
        std::string voterZone;
        std::string voterSection;
        std::string voterCity;
    };

    struct CompanyDescription : IcpRecord {
        std::string responsibleBirthDate;
        std::string responsibleCpf;
        std::string responsibleNis;
        std::string responsibleRg;
        std::string responsibleRgIssuer;
        std::string responsibleName;
        std::string cnpj;
        std::string cei;
    };

    std::vector<std::u16string> policyLabels;
    std::string subjectName;
    std::string issuerName;
    DateTimeInterval validity;
    std::string email;
    std::vector<std::string> keyUsages;
    std::string serialNumber;
    std::string fingerprint;
    IcpKind icpKind = IcpKind::None;
    std::shared_ptr<IcpRecord> icpData;

    // icpData as its record type, or null when the kind differs.
    const PersonDescription* person() const;
    const CompanyDescription* company() const;
};

// The ICP-Brasil record of the certificate's subjectAltName: the otherName values (OCTET STRING or
// PrintableString) of the person (2.16.76.1.3.1, .5, .6) or company (2.16.76.1.3.4, .2, .3, .7) types,
// cut into their fixed-width fields. An otherName of the other kind starts a new record.
std::pair<IcpKind, std::shared_ptr<CertificateDetail::IcpRecord>> parseIcpBrasilData(const X509* certificate);

// The next `count` bytes from `position` (advanced past them), or the empty text, position unchanged,
// when fewer remain before `end`.
std::string takeChars(const char*& position, std::size_t count, const char* end);

}  // namespace varn::signer
