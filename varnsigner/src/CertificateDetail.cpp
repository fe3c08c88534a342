/*
 * Builds the readable summary of a certificate. Certificate::detail gathers the serial,
 * fingerprint, policy labels, names, validity, email and key usages from the wrapped X509. It then
 * calls parseIcpBrasilData, which walks the subject alternative names looking for otherName
 * entries whose type OID kindOf recognises. Each such value is cut into fixed-width text fields by
 * fillPerson or fillCompany, through cut and takeChars. The result is kept as a kind tag plus one
 * shared record, and person() and company() cast that record back only when the tag matches.
 */
#include "varn/signer/CertificateDetail.h"

#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "CertificateImpl.h"
#include "varn/signer/CertificateExtensions.h"
#include "varn/signer/Exceptions.h"
#include "varn/signer/Fingerprint.h"
#include "varn/signer/PolicyDescriptions.h"

namespace varn::signer {

namespace {

using Person = CertificateDetail::PersonDescription;
using Company = CertificateDetail::CompanyDescription;

// Stops at the first zero byte inside the string's stated length, so a value with an embedded NUL
// keeps only its leading part; with no NUL the whole length is kept.
std::string upToZero(const ASN1_STRING* string) {
    const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(string));
    return std::string(data, strnlen(data, static_cast<size_t>(ASN1_STRING_length(string))));
}

// The fixed-width fields of each ICP-Brasil otherName; a width of 0 takes the rest of the value.
template <typename Record>
struct Field {
    std::string Record::*member;
    size_t width;
};

// Assigns fields in list order, each consuming width characters from position, and a zero-width
// field takes everything left. When too few characters remain, takeChars yields an empty string
// without moving, so a later narrower field can still read from that spot: in a 40-character
// 2.16.76.1.3.1 value, rg (15) gets empty while rgIssuer takes characters 30 to 35.
template <typename Record>
void cut(Record& record, std::initializer_list<Field<Record>> fields, const char* position, const char* end) {
    for (const auto& field : fields) {
        if (field.width == 0) {
            record.*(field.member) = std::string(position, end);
            position = end;
        } else {
            record.*(field.member) = takeChars(position, field.width, end);
        }
    }
}

// The record kind of an ICP-Brasil otherName type; None for any other OID.
IcpKind kindOf(const std::string& oid) {
    if (oid == "2.16.76.1.3.1" || oid == "2.16.76.1.3.5" || oid == "2.16.76.1.3.6") return IcpKind::Person;
    if (oid == "2.16.76.1.3.4" || oid == "2.16.76.1.3.2" || oid == "2.16.76.1.3.3" || oid == "2.16.76.1.3.7")
        return IcpKind::Company;
    return IcpKind::None;
}

// The first layout takes 51 characters in five fields and the second 41 in four. Any other OID
// reaching here fills cei with the whole value. Fields belonging to other layouts in the same
// record are left as they were.
void fillPerson(Person& p, const std::string& oid, const char* begin, const char* end) {
    if (oid == "2.16.76.1.3.1")
        cut<Person>(p,
                    {{&Person::birthDate, 8},
                     {&Person::cpf, 11},
                     {&Person::nis, 11},
                     {&Person::rg, 15},
                     {&Person::rgIssuer, 6}},
                    begin, end);
    else if (oid == "2.16.76.1.3.5")
        cut<Person>(p,
                    {{&Person::voterId, 12},
                     {&Person::voterZone, 3},
                     {&Person::voterSection, 4},
                     {&Person::voterCity, 22}},
                    begin, end);
    else
        cut<Person>(p, {{&Person::cei, 0}}, begin, end);
}

// The responsible person's five fields take 51 characters, while each other company OID writes its
// whole value into a single field; the last branch serves any OID not matched before it.
void fillCompany(Company& c, const std::string& oid, const char* begin, const char* end) {
    if (oid == "2.16.76.1.3.4")
        cut<Company>(c,
                     {{&Company::responsibleBirthDate, 8},
                      {&Company::responsibleCpf, 11},
                      {&Company::responsibleNis, 11},
                      {&Company::responsibleRg, 15},
                      {&Company::responsibleRgIssuer, 6}},
                     begin, end);
    else if (oid == "2.16.76.1.3.2")
        cut<Company>(c, {{&Company::responsibleName, 0}}, begin, end);
    else if (oid == "2.16.76.1.3.3")
        cut<Company>(c, {{&Company::cnpj, 0}}, begin, end);
    else
        cut<Company>(c, {{&Company::cei, 0}}, begin, end);
}

// The first rfc822Name in the subject alternative names wins. Only when there is none, or the
// extension is absent, is the first emailAddress attribute of the subject used; with neither, the
// result is empty.
std::string emailOf(const X509* x509) {
    if (const GeneralNamesPtr names = subjectAltNamesOf(x509)) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
            if (name->type == GEN_EMAIL) return upToZero(name->d.rfc822Name);
        }
    }
    const X509_NAME* subject = X509_get_subject_name(x509);
    const int index = X509_NAME_get_index_by_NID(subject, NID_pkcs9_emailAddress, -1);
    if (index < 0) return {};
    return upToZero(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
}

}  // namespace

// Null unless the parsed record is of the person kind, so the static_cast never reinterprets a
// company record.
const CertificateDetail::PersonDescription* CertificateDetail::person() const {
    return icpKind == IcpKind::Person ? static_cast<const PersonDescription*>(icpData.get()) : nullptr;
}

const CertificateDetail::CompanyDescription* CertificateDetail::company() const {
    return icpKind == IcpKind::Company ? static_cast<const CompanyDescription*>(icpData.get()) : nullptr;
}

// Copies count bytes and advances position past them. When fewer than count bytes remain, it
// returns empty and leaves position unchanged; a count of 0 also returns empty without moving.
std::string takeChars(const char*& position, std::size_t count, const char* end) {
    if (static_cast<std::size_t>(end - position) < count) return {};
    std::string text(position, count);
    position += count;
    return text;
}

std::pair<IcpKind, std::shared_ptr<CertificateDetail::IcpRecord>> parseIcpBrasilData(
    const X509* certificate) {
    const GeneralNamesPtr names = subjectAltNamesOf(certificate);
    IcpKind kind = IcpKind::None;
    std::shared_ptr<CertificateDetail::IcpRecord> record;
    // Without subject alternative names the result is kind None with a null record.
    if (!names) return {kind, record};
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type != GEN_OTHERNAME) continue;
        const OTHERNAME* other = name->d.otherName;
        if (other->value == nullptr) continue;
        const int type = other->value->type;
        // Only octet and printable strings are read as text; any other value type is skipped.
        if (type != V_ASN1_OCTET_STRING && type != V_ASN1_PRINTABLESTRING) continue;
        char oidBuffer[500] = {};
        OBJ_obj2txt(oidBuffer, sizeof oidBuffer, other->type_id, 0);
        const std::string oid = oidBuffer;
        const IcpKind oidKind = kindOf(oid);
        if (oidKind == IcpKind::None) continue;
        // Entries of the same kind accumulate into one record. A change of kind starts a fresh
        // record and drops the earlier one, so with a person entry followed by a company entry
        // only the company record is returned.
        if (oidKind != kind || !record) {
            kind = oidKind;
            if (kind == IcpKind::Person)
                record = std::make_shared<Person>();
            else
                record = std::make_shared<Company>();
        }
        // Both accepted types are read through asn1_string; begin and end bound its bytes, which
        // need not be NUL-terminated.
        const ASN1_STRING* value = other->value->value.asn1_string;
        const auto* begin = reinterpret_cast<const char*>(ASN1_STRING_get0_data(value));
        const char* end = begin + ASN1_STRING_length(value);
        if (kind == IcpKind::Person)
            fillPerson(static_cast<Person&>(*record), oid, begin, end);
        else
            fillCompany(static_cast<Company&>(*record), oid, begin, end);
    }
    return {kind, record};
}

std::string Certificate::commonName() const {
    for (const auto& entry : subject().entries) {
        // Returns the first commonName entry of the subject; a subject without one throws.
        if (OBJ_txt2nid(entry.oid.c_str()) == NID_commonName) return entry.value;
    }
    throw BaseException("Name Entry Not Found");
}

// Fills each field from the one shared X509 in turn. ICP-Brasil kind and record come last, and are
// None with a null record when the certificate has no such names.
std::unique_ptr<CertificateDetail> Certificate::detail() const {
    X509* x509 = impl_->x509();
    auto detail = std::make_unique<CertificateDetail>();
    detail->serialNumber = serialNumber();
    detail->fingerprint = fingerprint();
    for (const auto& oid : policyOids(x509)) detail->policyLabels.push_back(policyLabel(oid));
    detail->subjectName = displayName(X509_get_subject_name(x509));
    detail->issuerName = displayName(X509_get_issuer_name(x509));
    detail->validity = DateTimeInterval(X509_get0_notBefore(x509), X509_get0_notAfter(x509));
    detail->email = emailOf(x509);
    detail->keyUsages = keyUsageNames(x509);
    std::tie(detail->icpKind, detail->icpData) = parseIcpBrasilData(x509);
    return detail;
}

}  // namespace varn::signer
