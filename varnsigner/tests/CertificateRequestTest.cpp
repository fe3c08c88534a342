/*
 * Tests certificate signing requests built by ArchiveRepository: the subject, the subjectAltName
 * entries, the key-usage extension, the signature, and the errors raised along the way. Each build
 * generates a key pair in the archive, which then waits in KeyGenerated, and the request is signed
 * through signHashWithKey. expectWellFormed checks what every request shares. Extensions and Names
 * own the OpenSSL stacks decoded from a request, so the other tests can inspect entries by index.
 * Alternative names are given as numeric kind codes, and the tests record which kinds are kept,
 * left out or raise.
 */
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "varn/signer/ArchiveRepository.h"
#include "varn/signer/CertificateRequest.h"
#include "varn/signer/DistinguishedName.h"
#include "varn/signer/Exceptions.h"

using namespace varn::signer;

namespace {

constexpr std::uint32_t kBits = 1024;

struct Extensions {
    // X509_REQ_get_extensions returns a new stack, which the destructor frees together with its
    // entries.
    explicit Extensions(X509_REQ* request) : list(X509_REQ_get_extensions(request)) {}
    ~Extensions() { sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free); }
    int count() const { return sk_X509_EXTENSION_num(list); }
    X509_EXTENSION* at(int i) const { return sk_X509_EXTENSION_value(list, i); }
    int nid(int i) const { return OBJ_obj2nid(X509_EXTENSION_get_object(at(i))); }
    STACK_OF(X509_EXTENSION) * list;
};

struct Names {
    explicit Names(X509_EXTENSION* extension)
        : list(static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(extension))) {}
    ~Names() { GENERAL_NAMES_free(list); }
    int count() const { return sk_GENERAL_NAME_num(list); }
    GENERAL_NAME* at(int i) const { return sk_GENERAL_NAME_value(list, i); }
    GENERAL_NAMES* list;
};

std::string subjectText(X509_REQ* request) {
    std::ostringstream out;
    out << DistinguishedName(X509_REQ_get_subject_name(request));
    return out.str();
}

std::string stringOf(const ASN1_STRING* text) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                       static_cast<size_t>(ASN1_STRING_length(text)));
}

std::string numericOid(const ASN1_OBJECT* object) {
    char buffer[128];
    // The last argument 1 forces the dotted numeric form, even for OIDs that have registered
    // names.
    OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    return buffer;
}

// Verifies with the key it carries, has the critical key usage last, and was signed by `key`.
void expectWellFormed(X509_REQ* request, ArchiveRepository& archive) {
    EVP_PKEY* publicKey = X509_REQ_get0_pubkey(request);
    ASSERT_NE(publicKey, nullptr);
    // The request verifies against its own embedded public key, so it is self-signed with the
    // generated key.
    EXPECT_EQ(X509_REQ_verify(request, publicKey), 1);
    ASSERT_EQ(archive.state(), ArchiveState::KeyGenerated);  // the key waits in the archive

    Extensions extensions(request);
    ASSERT_GE(extensions.count(), 1);
    const int last = extensions.count() - 1;
    EXPECT_EQ(extensions.nid(last), NID_key_usage);
    EXPECT_EQ(X509_EXTENSION_get_critical(extensions.at(last)), 1);
    auto* usage = static_cast<ASN1_BIT_STRING*>(X509V3_EXT_d2i(extensions.at(last)));
    // Bit 1, nonRepudiation, must stay clear. Only digitalSignature and keyEncipherment are set.
    EXPECT_TRUE(ASN1_BIT_STRING_get_bit(usage, 0));  // digitalSignature
    EXPECT_FALSE(ASN1_BIT_STRING_get_bit(usage, 1));
    EXPECT_TRUE(ASN1_BIT_STRING_get_bit(usage, 2));  // keyEncipherment
    ASN1_BIT_STRING_free(usage);

    const ASN1_BIT_STRING* signature = nullptr;
    const X509_ALGOR* algorithm = nullptr;
    X509_REQ_get0_signature(request, &signature, &algorithm);
    const ASN1_OBJECT* object = nullptr;
    int parameterType = 0;
    X509_ALGOR_get0(&object, &parameterType, nullptr, algorithm);
    EXPECT_EQ(OBJ_obj2nid(object), NID_sha256WithRSAEncryption);
    // The algorithm must be sha256WithRSAEncryption with absent parameters. A 1024-bit key gives a
    // 128-byte signature.
    EXPECT_EQ(parameterType, V_ASN1_UNDEF);
    EXPECT_EQ(ASN1_STRING_length(signature), 128);
}

AlternativeName altName(std::string kind, std::string value, std::string oid = "") {
    // The fields are extension, kind code, OID, value, and directory entries. The extension name
    // is "subjectAltName" unless a test overrides it.
    return {"subjectAltName", std::move(kind), std::move(oid), std::move(value), {}};
}

std::string requestError(const std::vector<SubjectEntry>& subject,
                         const std::vector<AlternativeName>& names) {
    // A fresh archive for each call. Only KeyPairGenerationException is turned into a message;
    // anything else escapes and fails the test.
    ArchiveRepository archive;
    try {
        archive.buildCertificateRequest(u"chave", subject, names, kBits);
        return "";
    } catch (const KeyPairGenerationException& e) {
        return e.what();
    }
}

}  // namespace

TEST(CertificateRequest, DefaultRequestHasTheDefaultSubjectAndNoAlternativeNames) {
    ArchiveRepository archive;
    const std::shared_ptr<X509_REQ> request = archive.buildDefaultCertificateRequest(u"chave", kBits);
    expectWellFormed(request.get(), archive);
    EXPECT_EQ(subjectText(request.get()), "/C=BR/ST=Sao Paulo/O=" + defaultSubjectOrganization() +
                                              "/OU=Produtos/CN=Varnolt Lunaris Digital SA");
    EXPECT_EQ(Extensions(request.get()).count(), 1);

    // An empty subject falls back to the default subject. The same archive is reused, so the
    // second build generates a new key pair and stays KeyGenerated.
    const std::shared_ptr<X509_REQ> emptySubject = archive.buildCertificateRequest(u"chave", {}, {}, kBits);
    expectWellFormed(emptySubject.get(), archive);
    EXPECT_EQ(subjectText(emptySubject.get()), subjectText(request.get()));
}

TEST(CertificateRequest, SubjectEntriesInOrderWithUnknownFieldsAsOrganisationalUnits) {
    ArchiveRepository archive;
    // The field may be a short or long name, and an unknown name becomes an OU. The middle text
    // ("País") does not appear in the subject, and the entry order is kept.
    const auto request = archive.buildCertificateRequest(u"chave",
                                                         {{"C", "País", "BR"},
                                                          {"organizationName", "", "Empresa"},
                                                          {"palavra", "", "Vendas"},
                                                          {"CN", "", "José"}},
                                                         {}, kBits);
    expectWellFormed(request.get(), archive);
    EXPECT_EQ(subjectText(request.get()), "/C=BR/O=Empresa/OU=Vendas/CN=José");
}

TEST(CertificateRequest, AnEntryThatCannotBeAddedRaises) {
    // A three-letter country value is refused when added, and the failure names the field.
    EXPECT_EQ(requestError({{"C", "", "BRA"}, {"CN", "", "Nome"}}, {}),
              "Error during key pair generation: Error adding X509_NAME entry C");
}

TEST(CertificateRequest, AlternativeNamesComeFirstInTheirOrder) {
    AlternativeName directory = altName("4", "");
    directory.directoryEntries = {{"O", "", "Empresa"}, {"desconhecido", "", "x"}, {"CN", "", "Diretório"}};
    AlternativeName wrongExtension = altName("2", "ignored.example");
    wrongExtension.extension = "keyUsage";
    const std::vector<AlternativeName> names = {
        altName("1", "maria@example.com"),
        altName("1", "Maria@example.com"),  // upper case: left out
        altName("1", ""),
        altName("2", "host.example"),
        altName("3", "x400"),
        altName("5", "edi"),
        wrongExtension,
        {"2.5.29.17", "6", "", "https://example.com/a", {}},
        altName("0", "12345678", "2.16.76.1.3.1"),
        altName("0", "ignored"),  // otherName without a type
        directory,
        altName("8", "", "1.3.6.1.4.1.99999.7=zkRidA=Zentrak Registered A"),
        altName("8", "", "1.3.6.1.4.1.99999.8=onlytwo"),
    };
    ArchiveRepository archive;
    const auto request = archive.buildCertificateRequest(u"chave", {{"CN", "", "Nome"}}, names, kBits);
    expectWellFormed(request.get(), archive);

    Extensions extensions(request.get());
    // The subjectAltName extension comes before the key usage and is not critical.
    ASSERT_EQ(extensions.count(), 2);
    EXPECT_EQ(extensions.nid(0), NID_subject_alt_name);
    EXPECT_EQ(X509_EXTENSION_get_critical(extensions.at(0)), 0);
    Names general(extensions.at(0));
    ASSERT_EQ(general.count(), 7);
    EXPECT_EQ(general.at(0)->type, GEN_EMAIL);
    EXPECT_EQ(stringOf(general.at(0)->d.rfc822Name), "maria@example.com");
    EXPECT_EQ(general.at(1)->type, GEN_EMAIL);
    EXPECT_EQ(stringOf(general.at(1)->d.rfc822Name), "");
    EXPECT_EQ(general.at(2)->type, GEN_DNS);
    EXPECT_EQ(stringOf(general.at(2)->d.dNSName), "host.example");
    EXPECT_EQ(general.at(3)->type, GEN_URI);
    EXPECT_EQ(general.at(4)->type, GEN_OTHERNAME);
    EXPECT_EQ(numericOid(general.at(4)->d.otherName->type_id), "2.16.76.1.3.1");
    // An otherName value is encoded as a UTF8String.
    EXPECT_EQ(general.at(4)->d.otherName->value->type, V_ASN1_UTF8STRING);
    EXPECT_EQ(stringOf(general.at(4)->d.otherName->value->value.utf8string), "12345678");
    ASSERT_EQ(general.at(5)->type, GEN_DIRNAME);
    std::ostringstream directoryText;
    directoryText << DistinguishedName(general.at(5)->d.directoryName);
    // Inside a directory name an unknown field is dropped rather than turned into an OU, unlike in
    // the subject.
    EXPECT_EQ(directoryText.str(), "/O=Empresa/CN=Diretório");
    ASSERT_EQ(general.at(6)->type, GEN_RID);
    EXPECT_EQ(numericOid(general.at(6)->d.registeredID), "1.3.6.1.4.1.99999.7");
}

TEST(CertificateRequest, AnOverlongEmailIsLeftOutWithoutExhaustingTheStack) {
    ArchiveRepository archive;
    // 64 + 1 + 251 + 4 gives a 320-character address, which is kept. The second address, 100012
    // characters long, is left out.
    const std::string longest = std::string(64, 'a') + "@" + std::string(251, 'b') + ".com";
    const auto request = archive.buildCertificateRequest(
        u"chave", {}, {altName("1", longest), altName("1", std::string(100000, 'a') + "@example.com")},
        kBits);
    Extensions extensions(request.get());
    Names general(extensions.at(0));
    ASSERT_EQ(general.count(), 1);
    EXPECT_EQ(stringOf(general.at(0)->d.rfc822Name), longest);
}

TEST(CertificateRequest, KindsThatRaise) {
    // Kind 7 (iPAddress) raises, as does a code outside the known ones such as 9 or -1. A
    // directory entry that cannot be added raises, and so does an otherName OID that cannot be
    // resolved.
    EXPECT_EQ(requestError({}, {altName("7", "10.0.0.1")}),
              "Error during key pair generation: Error creating X509_EXTENSION - iPAddress selected");
    EXPECT_EQ(requestError({}, {altName("9", "x")}),
              "Error during key pair generation: Error creating X509_EXTENSION - default case");
    EXPECT_EQ(requestError({}, {altName("-1", "x")}),
              "Error during key pair generation: Error creating X509_EXTENSION - default case");
    AlternativeName badDirectory = altName("4", "");
    badDirectory.directoryEntries = {{"C", "", "BRA"}};
    EXPECT_EQ(requestError({}, {badDirectory}),
              "Error during key pair generation: Error creating X509_EXTENSION - directoryName");
    EXPECT_EQ(requestError({}, {altName("0", "v", "no.such.name")}),
              "Error during key pair generation: Error creating X509_EXTENSION - otherName");
}

TEST(CertificateRequest, AListWhoseEntriesWereAllLeftOutStillAddsAnEmptyExtension) {
    ArchiveRepository archive;
    // Kind 3 and the non-numeric kind "abc" are both left out, yet an empty subjectAltName
    // extension is still added before the key usage.
    const auto request = archive.buildCertificateRequest(
        u"chave", {}, {altName("3", "x"), altName("abc", "not-an-email")}, kBits);
    expectWellFormed(request.get(), archive);
    Extensions extensions(request.get());
    ASSERT_EQ(extensions.count(), 2);
    EXPECT_EQ(extensions.nid(0), NID_subject_alt_name);
    EXPECT_EQ(Names(extensions.at(0)).count(), 0);
}

TEST(CertificateRequest, TheSameRegisteredIdAndOtherNameTypeServeTwoRequests) {
    // The registered-ID value is "OID=short name=long name". Building twice checks that creating
    // the OID object a second time does not fail.
    const std::vector<AlternativeName> names = {
        altName("8", "", "1.3.6.1.4.1.99999.20=zkRidTwice=Zentrak Registered Twice"),
        altName("0", "valor", "1.3.6.1.4.1.99999.21"),
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ArchiveRepository archive;
        const auto request = archive.buildCertificateRequest(u"chave", {}, names, kBits);
        expectWellFormed(request.get(), archive);
        Extensions extensions(request.get());
        Names general(extensions.at(0));
        ASSERT_EQ(general.count(), 2);
        ASSERT_EQ(general.at(0)->type, GEN_RID);
        EXPECT_EQ(numericOid(general.at(0)->d.registeredID), "1.3.6.1.4.1.99999.20");
        ASSERT_EQ(general.at(1)->type, GEN_OTHERNAME);
        EXPECT_EQ(numericOid(general.at(1)->d.otherName->type_id), "1.3.6.1.4.1.99999.21");
    }
    EXPECT_EQ(OBJ_txt2nid("zkRidTwice"), OBJ_txt2nid("1.3.6.1.4.1.99999.20"));  // registered once
}

TEST(CertificateRequest, TheDefaultOrganisationIsASetting) {
    // The default organisation is process-wide, so the previous value is restored for the other
    // tests.
    const std::string previous = defaultSubjectOrganization();
    setDefaultSubjectOrganization("exemplo.com.br");
    // Index 2 of the default subject is O, after C and ST.
    EXPECT_EQ(defaultSubject()[2].value, "exemplo.com.br");
    setDefaultSubjectOrganization(previous);
}

namespace {

// An archive whose signing fails in a chosen way.
class FailingArchive : public ArchiveRepository {
public:
    explicit FailingArchive(bool asSignatureError) : asSignatureError_(asSignatureError) {}
    // Replaces the signing step that the request build calls after generating the key pair.
    Bytes signHashWithKey(const std::string&, const Bytes&, const Key&) override {
        if (asSignatureError_) throw SignatureException("Not logged");
        throw std::runtime_error("device gone");
    }

private:
    bool asSignatureError_;
};

}  // namespace

TEST(CertificateRequest, ASigningErrorBecomesAKeyPairGenerationError) {
    FailingArchive signatureError(true);
    try {
        signatureError.buildDefaultCertificateRequest(u"chave", kBits);
        FAIL();
    } catch (const KeyPairGenerationException& e) {
        // A SignatureException from signing is rewrapped with the key-generation prefix.
        EXPECT_STREQ(e.what(), "Error during key pair generation: Error at signing: Not logged");
    }
    // The failure happens after generation, so the new key pair is kept.
    EXPECT_EQ(signatureError.state(), ArchiveState::KeyGenerated);  // the key pair stays

    FailingArchive otherError(false);
    try {
        otherError.buildCertificateRequest(u"chave", {}, {}, kBits);
        FAIL();
    } catch (const std::runtime_error& e) {
        // Any other exception passes through unchanged.
        EXPECT_STREQ(e.what(), "device gone");
    }
}
