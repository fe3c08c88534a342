/*
 * Tests Certificate::detail, which reads a certificate into a description: names, email, key
 * usages, policy labels, and Brazilian ICP records stored in subjectAltName otherNames. Every
 * certificate comes from one shared authority and key through issued(), which varies only the alt
 * names, extensions and subject. The ICP tests pass fixed-width strings under particular OIDs and
 * check how they are split into person or company fields. Most of that splitting is done by
 * takeChars, which is also tested on its own.
 */
#include <gtest/gtest.h>

#include "varn/signer/Certificate.h"
#include "varn/signer/CertificateDetail.h"
#include "zentrak/testing/TestCertificates.h"

namespace varn::signer {
namespace {

namespace zt = zentrak::testing;

// Function-local statics create the authority and key once, on first use, for every test here.
const zt::TestAuthority& authority() {
    static const zt::TestAuthority ca("AC Teste Zentrak", 1024);
    return ca;
}

const zt::KeyPtr& testKey() {
    static const zt::KeyPtr key = zt::generateRsaKey(1024);
    return key;
}

Certificate issued(std::vector<zt::AltName> altNames, std::vector<zt::Extension> extensions = {},
                   std::vector<zt::NameEntry> subject = {{"CN", "Fulano de Tal"}}) {
    zt::CertificateSpec spec;
    spec.subject = std::move(subject);
    spec.altNames = std::move(altNames);
    spec.extensions = std::move(extensions);
    return Certificate(authority().issue(spec, testKey().get()).get());
}

// ICP records are expected as OCTET STRING by default. Another type can be passed to check that it
// is skipped.
zt::AltName other(const char* oid, std::string value, int type = V_ASN1_OCTET_STRING) {
    return zt::AltName::otherName(oid, std::move(value), type);
}

// 8 + 11 + 11 + 15 + 6 characters.
const std::string personData =
    "01021980"
    "12345678901"
    "10987654321"
    "RG0000000000123"
    "SSP SP";

TEST(CertificateDetailTest, DescribesTheCertificate) {
    const Certificate certificate = issued(
        {zt::AltName::dns("example.com"), zt::AltName::email("f@ex.com.br")},
        {{"keyUsage", "digitalSignature,nonRepudiation"}, {"certificatePolicies", "2.16.76.1.2.3,1.2.3.4"}},
        {{"O", "Org"}, {"CN", "Fulano de Tal"}});
    const auto detail = certificate.detail();
    EXPECT_EQ(detail->subjectName, "Fulano de Tal");
    EXPECT_EQ(detail->issuerName, "AC Teste Zentrak");
    EXPECT_EQ(detail->email, "f@ex.com.br");
    EXPECT_EQ(detail->keyUsages, (std::vector<std::string>{"Digital Signature", "Non-Repudiation"}));
    // The policy 2.16.76.1.2.3 gets the label "A3". A policy with no known label is shown as its
    // OID in parentheses.
    EXPECT_EQ(detail->policyLabels, (std::vector<std::u16string>{u"A3", u"(1.2.3.4)"}));
    EXPECT_EQ(detail->serialNumber, certificate.serialNumber());
    EXPECT_EQ(detail->fingerprint, certificate.fingerprint());
    // Without any of the ICP otherName OIDs the kind is None and no record is allocated.
    EXPECT_EQ(detail->icpKind, IcpKind::None);
    EXPECT_EQ(detail->icpData, nullptr);
}

TEST(CertificateDetailTest, EmailFromTheSubjectWhenTheAltNamesHaveNone) {
    const auto detail =
        issued({zt::AltName::dns("example.com")}, {}, {{"CN", "Fulano"}, {"emailAddress", "fulano@ex.com"}})
            .detail();
    EXPECT_EQ(detail->email, "fulano@ex.com");
    // The subject's emailAddress is used only when the alt names hold no email. With neither
    // present the email is empty.
    EXPECT_EQ(issued({}).detail()->email, "");
}

TEST(CertificateDetailTest, PersonRecordFieldWidths) {
    struct Case {
        size_t length;
        std::vector<std::string> fields;  // birthDate, cpf, nis, rg, rgIssuer
    };
    // A field gets a value only when all its characters are present. At length 8 only the birth
    // date fits. At 50, the fields before the issuer take 8 + 11 + 11 + 15 = 45 characters, and
    // only 5 of the issuer's 6 remain, so it is empty. At 51 it is "SSP SP".
    const Case cases[] = {
        {8, {"01021980", "", "", "", ""}},
        {50, {"01021980", "12345678901", "10987654321", "RG0000000000123", ""}},
        {51, {"01021980", "12345678901", "10987654321", "RG0000000000123", "SSP SP"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const auto detail = issued({other("2.16.76.1.3.1", personData.substr(0, c.length))}).detail();
        ASSERT_EQ(detail->icpKind, IcpKind::Person);
        const auto* person = detail->person();
        ASSERT_NE(person, nullptr);
        EXPECT_EQ((std::vector<std::string>{person->birthDate, person->cpf, person->nis, person->rg,
                                            person->rgIssuer}),
                  c.fields);
        EXPECT_EQ(detail->company(), nullptr);
    }
}

TEST(CertificateDetailTest, PersonVoterAndCeiRecords) {
    // The record under 2.16.76.1.3.5 is split as voter ID 12, zone 3, section 4, and city 22
    // characters. Trailing spaces in the city are kept. A PrintableString is accepted here, and
    // 2.16.76.1.3.6 supplies the person's CEI.
    const auto detail = issued({other("2.16.76.1.3.1", personData),
                                other("2.16.76.1.3.5",
                                      "123456789012"
                                      "045"
                                      "0123"
                                      "SAO PAULO SP          ",
                                      V_ASN1_PRINTABLESTRING),
                                other("2.16.76.1.3.6", "000000000000")})
                            .detail();
    const auto* person = detail->person();
    ASSERT_NE(person, nullptr);
    EXPECT_EQ(person->cpf, "12345678901");
    EXPECT_EQ(person->voterId, "123456789012");
    EXPECT_EQ(person->voterZone, "045");
    EXPECT_EQ(person->voterSection, "0123");
    EXPECT_EQ(person->voterCity, "SAO PAULO SP          ");
    EXPECT_EQ(person->cei, "000000000000");
}

TEST(CertificateDetailTest, CompanyRecord) {
    // 2.16.76.1.3.4 uses the person layout to fill the responsible person's fields. 2.16.76.1.3.2,
    // 2.16.76.1.3.3 and 2.16.76.1.3.7 give the responsible name, the CNPJ and the company CEI.
    const auto detail =
        issued({other("2.16.76.1.3.4", personData), other("2.16.76.1.3.2", "BELTRANO DA SILVA"),
                other("2.16.76.1.3.3", "12345678000199"), other("2.16.76.1.3.7", "987654321098")})
            .detail();
    ASSERT_EQ(detail->icpKind, IcpKind::Company);
    const auto* company = detail->company();
    ASSERT_NE(company, nullptr);
    EXPECT_EQ(company->responsibleBirthDate, "01021980");
    EXPECT_EQ(company->responsibleCpf, "12345678901");
    EXPECT_EQ(company->responsibleNis, "10987654321");
    EXPECT_EQ(company->responsibleRg, "RG0000000000123");
    EXPECT_EQ(company->responsibleRgIssuer, "SSP SP");
    EXPECT_EQ(company->responsibleName, "BELTRANO DA SILVA");
    EXPECT_EQ(company->cnpj, "12345678000199");
    EXPECT_EQ(company->cei, "987654321098");
}

TEST(CertificateDetailTest, ARecordOfTheOtherKindReplacesTheFirst) {
    // The CNPJ comes after a person record and switches the kind to Company, dropping the person
    // data, so responsibleCpf is empty. The second case shows the reverse: a later person OID
    // replaces the company.
    const auto company =
        issued({other("2.16.76.1.3.1", personData), other("2.16.76.1.3.3", "12345678000199")}).detail();
    ASSERT_EQ(company->icpKind, IcpKind::Company);
    EXPECT_EQ(company->company()->cnpj, "12345678000199");
    EXPECT_EQ(company->company()->responsibleCpf, "");

    const auto person =
        issued({other("2.16.76.1.3.3", "12345678000199"), other("2.16.76.1.3.6", "111")}).detail();
    ASSERT_EQ(person->icpKind, IcpKind::Person);
    EXPECT_EQ(person->person()->cei, "111");
}

TEST(CertificateDetailTest, OtherStringTypesAndOtherOidsAreSkipped) {
    // The person OID under a UTF8String, an unknown 2.16.76.1.3 OID, and a plain email all leave
    // the kind at None.
    const auto detail = issued({other("2.16.76.1.3.1", personData, V_ASN1_UTF8STRING),
                                other("2.16.76.1.3.99", "x"), zt::AltName::email("a@b.c")})
                            .detail();
    EXPECT_EQ(detail->icpKind, IcpKind::None);
    EXPECT_EQ(detail->icpData, nullptr);
}

TEST(CertificateDetailTest, TakeChars) {
    const std::string text = "abcdef";
    const char* position = text.data();
    const char* end = text.data() + text.size();
    EXPECT_EQ(takeChars(position, 4, end), "abcd");
    // With only 2 characters left, asking for 3 returns "" and leaves position where it was. The
    // next request for 2 then still gets "ef".
    EXPECT_EQ(takeChars(position, 3, end), "");
    EXPECT_EQ(position, text.data() + 4);
    EXPECT_EQ(takeChars(position, 2, end), "ef");
    EXPECT_EQ(position, end);
}

}  // namespace
}  // namespace varn::signer
