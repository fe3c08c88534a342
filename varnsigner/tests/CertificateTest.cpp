/*
 * Exercises Certificate and its helper functions against certificates that a shared test authority
 * issues on the fly. It covers parsing from PEM, DER text, base64, raw bytes and an X509 object,
 * and the rejection of bad input. It also checks ownership of the wrapped X509, serial and
 * fingerprint formatting, authority classification, key usage and policy names, and key algorithm
 * names. The RSA key and the authority are function-local statics, so they are generated once and
 * reused by every test that calls them.
 */
#include <gtest/gtest.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "varn/signer/Certificate.h"
#include "varn/signer/CertificateExtensions.h"
#include "varn/signer/Encoding.h"
#include "varn/signer/Exceptions.h"
#include "varn/signer/Fingerprint.h"
#include "zentrak/testing/TestCertificates.h"

namespace varn::signer {
namespace {

namespace zt = zentrak::testing;

// Built on first call and shared by later calls, so every certificate issued with it carries the
// same subject public key, which PublicKeyAndSignatureCheck compares against.
const zt::KeyPtr& testKey() {
    static const zt::KeyPtr key = zt::generateRsaKey(1024);
    return key;
}

// Self-signed authority created once; its key signs every certificate issued through issue(), and
// its own certificate is the self-signed CA row in AuthorityKinds.
const zt::TestAuthority& authority() {
    static const zt::TestAuthority ca("Zentrak Test Root", 1024);
    return ca;
}

// Default end-entity template: the country entry is forced to PrintableString while the other
// entries use the helper's default type, and CA:FALSE makes it an end entity; tests copy it and
// replace fields as needed.
zt::CertificateSpec endEntitySpec() {
    zt::CertificateSpec spec;
    spec.subject = {{"C", "BR", V_ASN1_PRINTABLESTRING}, {"O", "Exemplo"}, {"CN", "Fulano de Tal"}};
    spec.extensions = {{"basicConstraints", "CA:FALSE"}};
    return spec;
}

// Formats the SHA-1 of the DER independently of Certificate, as lowercase hex pairs separated by
// single spaces: 20 bytes give 40 digits plus 19 spaces, which is 59 characters.
std::string sha1Text(const std::vector<unsigned char>& der) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha1(), nullptr);
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        if (i > 0) text += ' ';
        text += two;
    }
    return text;
}

TEST(CertificateTest, PemDerTextAndBase64GiveOneFingerprint) {
    const auto x509 = authority().issue(endEntitySpec(), testKey().get());
    const std::vector<unsigned char> der = zt::toDer(x509.get());
    const std::string derText(der.begin(), der.end());
    // The DER is passed below as a std::string, so a zero byte inside it checks that the text
    // constructor uses the full string length rather than stopping at the first zero.
    ASSERT_NE(derText.find('\0'), std::string::npos) << "the DER must hold a zero byte for this test";
    std::string pem = zt::toPem(x509.get());
    // A newline shows the PEM is multi-line armour, which the text constructor must tell apart
    // from DER text and plain base64.
    ASSERT_NE(pem.find('\n'), std::string::npos);

    const Certificate fromPem(pem);
    const Certificate fromDerText(derText);
    const Certificate fromBase64(encodeBase64(der));
    const Certificate fromBytes(der.data(), static_cast<std::uint32_t>(der.size()));
    const Certificate fromX509(x509.get());

    const std::string expected = sha1Text(der);
    EXPECT_EQ(expected.size(), 59u);
    // All five construction paths must agree on fingerprint and encoding, and each must compare
    // equal to the certificate built from PEM.
    for (const Certificate* c : {&fromPem, &fromDerText, &fromBase64, &fromBytes, &fromX509}) {
        EXPECT_EQ(c->fingerprint(), expected);
        EXPECT_EQ(c->encoded(), der);
        EXPECT_TRUE(*c == fromPem);
    }
    // Re-encoding a certificate read from base64 must reproduce the generator's PEM byte for byte,
    // line breaks included.
    EXPECT_EQ(fromBase64.toPem(), pem);
}

TEST(CertificateTest, TextThatIsNoCertificateIsRejectedWithTheText) {
    try {
        Certificate certificate(std::string("xyz"));
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        // Text that yields no certificate raises std::invalid_argument, and its message embeds the
        // input between brackets.
        EXPECT_STREQ(e.what(), "Base64 passado [xyz] n\xEF\xBF\xBDo \xEF\xBF\xBD v\xEF\xBF\xBDlido");
    }
    // A character outside the base64 alphabet: the decoder's own error.
    EXPECT_THROW(Certificate(std::string("not a certificate!")), std::exception);
    // An empty string also raises std::invalid_argument rather than a library error.
    EXPECT_THROW(Certificate(std::string()), std::invalid_argument);
}

TEST(CertificateTest, BytesThatAreNoCertificateRaiseAtConstruction) {
    const std::vector<unsigned char> garbage = {0x30, 0x03, 0x02, 0x01, 0x05};
    // Input that yields no certificate raises BaseException in the constructor rather than on
    // later use. The cases are bytes that don't parse as one, an empty vector, a null pointer with
    // zero length and a null X509.
    EXPECT_THROW(Certificate(garbage.data(), static_cast<std::uint32_t>(garbage.size())), BaseException);
    EXPECT_THROW(Certificate(std::vector<unsigned char>()), BaseException);
    EXPECT_THROW(Certificate(nullptr, 0), BaseException);
    EXPECT_THROW(Certificate(static_cast<const X509*>(nullptr)), BaseException);
}

TEST(CertificateTest, KeepsItsOwnCopyAndCopiesShareIt) {
    const auto issued = authority().issue(endEntitySpec(), testKey().get());
    // X509_dup gives a separately owned object, so freeing it below leaves the authority-issued
    // one untouched.
    X509* mine = X509_dup(issued.get());
    std::string fingerprint;
    std::unique_ptr<Certificate> copy;
    {
        const Certificate certificate(mine);
        X509_free(mine);  // the caller's object goes; the certificate keeps its own
        fingerprint = certificate.fingerprint();
        // The copy is made inside the scope so it outlives the original; its fingerprint still
        // matching afterwards shows it depends on neither the freed X509 nor the destroyed
        // original.
        copy = std::make_unique<Certificate>(certificate);
    }
    EXPECT_EQ(copy->fingerprint(), fingerprint);
    // duplicateX509 hands back an object the caller owns and must free.
    X509* duplicate = copy->duplicateX509();
    EXPECT_EQ(fingerprintOf(duplicate), fingerprint);
    X509_free(duplicate);
}

TEST(CertificateTest, SerialNumberShowsMagnitudeBytesWithoutTheSignByte) {
    auto spec = endEntitySpec();
    // A first byte of 0x80 has its high bit set, so DER prepends a 0x00 sign byte to keep the
    // serial positive, as the pattern searched below shows.
    spec.serial = {0x80, 0x01, 0xAB};
    const auto x509 = authority().issue(spec, testKey().get());
    const std::vector<unsigned char> der = zt::toDer(x509.get());
    const std::vector<unsigned char> encodedSerial = {0x02, 0x04, 0x00, 0x80, 0x01, 0xAB};
    ASSERT_NE(std::search(der.begin(), der.end(), encodedSerial.begin(), encodedSerial.end()), der.end());
    // serialNumber drops that sign byte: the stored 00 80 01 AB is shown as "80 01 ab".
    EXPECT_EQ(Certificate(der).serialNumber(), "80 01 ab");
}

TEST(CertificateTest, PublicKeyAndSignatureCheck) {
    const Certificate certificate(zt::toDer(authority().issue(endEntitySpec(), testKey().get()).get()));
    EXPECT_TRUE(certificate.publicKey() == PublicKey(testKey().get()));
    // isSignedBy verifies the certificate's signature with the given key: the authority's key
    // succeeds and the subject's own key fails.
    EXPECT_TRUE(certificate.isSignedBy(PublicKey(authority().key().get())));
    EXPECT_FALSE(certificate.isSignedBy(PublicKey(testKey().get())));
}

// One row of AuthorityKinds: a factory for the certificate plus the expected results of the four
// authority predicates; isEndEntity is expected to be the negation of authority.
struct AuthorityCase {
    const char* name;
    std::function<zt::X509Ptr()> make;
    bool authority, root, issuing, intermediate;
};

// Issues from the default template with its extensions replaced wholesale, so an empty list yields
// a certificate without extensions.
zt::X509Ptr issuedWith(std::vector<zt::Extension> extensions) {
    auto spec = endEntitySpec();
    spec.extensions = std::move(extensions);
    return authority().issue(spec, testKey().get());
}

TEST(CertificateTest, AuthorityKinds) {
    const AuthorityCase cases[] = {
        {"v1 self-signed",
         [] {
             zt::CertificateSpec spec;
             spec.subject = {{"CN", "Old Root"}};
             // A version 1 certificate carries no extensions, so this row checks that a
             // self-signed certificate without basicConstraints still counts as a root authority.
             spec.version = 1;
             return zt::issueCertificate(spec, testKey().get());
         },
         true, true, false, false},
        {"self-signed CA", [] { return authority().certificate(); }, true, true, false, false},
        {"pathlen 0",
         [] {
             // pathlen 0 lets this authority sign only end entities, and the code classes it as an
             // issuing authority.
             return issuedWith({{"basicConstraints", "critical,CA:TRUE,pathlen:0"}});
         },
         true, false, true, false},
        {"pathlen absent",
         [] {
             // Without a path length, as with pathlen 1, the CA is classed as intermediate rather
             // than issuing.
             return issuedWith({{"basicConstraints", "critical,CA:TRUE"}});
         },
         true, false, false, true},
        {"pathlen 1",
         [] {
             return issuedWith({{"basicConstraints", "critical,CA:TRUE,pathlen:1"}});
         },
         true, false, false, true},
        {"self-issued without basicConstraints",
         [] {
             auto spec = endEntitySpec();
             spec.extensions.clear();
             // An issuer name equal to the subject name makes it self-issued; the row expects a
             // root although the test authority's key signs it, so root status is judged by names,
             // not by the signature.
             spec.issuer = spec.subject;
             return authority().issue(spec, testKey().get());  // signed by another key
         },
         true, true, false, false},
        {"end entity",
         [] {
             return issuedWith({{"basicConstraints", "CA:FALSE"}});
         },
         false, false, false, false},
        {"end entity without extensions", [] { return issuedWith({}); }, false, false, false, false},
    };
    for (const auto& c : cases) {
        // Failures are tagged with the row name because all rows share one loop.
        SCOPED_TRACE(c.name);
        const auto x509 = c.make();
        const Certificate certificate(x509.get());
        EXPECT_EQ(certificate.isCertificationAuthority(), c.authority);
        EXPECT_EQ(certificate.isEndEntity(), !c.authority);
        EXPECT_EQ(certificate.isRootAuthority(), c.root);
        EXPECT_EQ(certificate.isIssuingAuthority(), c.issuing);
        EXPECT_EQ(certificate.isIntermediateAuthority(), c.intermediate);
    }
}

TEST(CertificateTest, KeyUsageNames) {
    // The nine key-usage names in bit order; a certificate without a keyUsage extension is
    // expected to report all of them.
    const std::vector<std::string> all = {"Digital Signature", "Non-Repudiation",   "Key Encipherment",
                                          "Data Encipherment", "Key Agreement",     "Key Cert Sign",
                                          "Key CRL Sign",      "Key Encipher Only", "Key Decipher Only"};
    struct Case {
        std::vector<zt::Extension> extensions;
        std::vector<std::string> names;
    };
    std::vector<std::string> allWithPurposes = all;
    allWithPurposes.push_back("TLS Web Client Authentication");
    allWithPurposes.push_back("1.2.3.4.5");
    // Key-usage names come in bit order whatever order the extension lists them in, so
    // decipherOnly,keyAgreement gives Key Agreement first. Extended purposes follow in extension
    // order, and a purpose with no name is shown as its dotted OID.
    const Case cases[] = {
        {{}, all},
        {{{"extendedKeyUsage", "clientAuth,1.2.3.4.5"}}, allWithPurposes},
        {{{"keyUsage", "digitalSignature,nonRepudiation,keyEncipherment"}},
         {"Digital Signature", "Non-Repudiation", "Key Encipherment"}},
        {{{"keyUsage", "decipherOnly,keyAgreement"}, {"extendedKeyUsage", "emailProtection"}},
         {"Key Agreement", "Key Decipher Only", "E-mail Protection"}},
        {{{"keyUsage", "keyCertSign,cRLSign"}}, {"Key Cert Sign", "Key CRL Sign"}},
    };
    for (const auto& c : cases) {
        const auto x509 = issuedWith(c.extensions);
        EXPECT_EQ(keyUsageNames(x509.get()), c.names);
    }
}

TEST(CertificateTest, PolicyOidsInExtensionOrder) {
    // The middle identifier is shown by its OpenSSL long name while the others stay dotted, and
    // the extension's order is kept.
    const auto x509 = issuedWith({{"certificatePolicies", "2.16.76.1.2.3.1,2.5.29.32.0,2.16.76.1.2.1"}});
    EXPECT_EQ(policyOids(x509.get()),
              (std::vector<std::string>{"2.16.76.1.2.3.1", "X509v3 Any Policy", "2.16.76.1.2.1"}));
    // A certificate without certificatePolicies gives an empty list, not an error.
    EXPECT_TRUE(policyOids(issuedWith({}).get()).empty());
}

TEST(CertificateTest, FingerprintForms) {
    // Normalising strips colons and spaces, lowercases, and regroups the digits in pairs; an odd
    // digit count leaves a lone trailing digit, so "abc" becomes "ab c".
    EXPECT_EQ(normaliseFingerprint("AB:CD:EF"), "ab cd ef");
    EXPECT_EQ(normaliseFingerprint("abc"), "ab c");
    EXPECT_EQ(normaliseFingerprint("A B C D"), "ab cd");

    const Certificate certificate(authority().certificate().get());
    // fingerprintBytes parses the text fingerprint back into raw bytes, which must equal OpenSSL's
    // own SHA-1 digest of the same certificate.
    const auto bytes = fingerprintBytes(certificate.fingerprint());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(authority().certificate().get(), EVP_sha1(), digest, &length);
    ASSERT_EQ(length, 20u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), digest));
    // A short text fills only the leading bytes and the rest of the 20 stay zero; the lone
    // trailing digit 2 is read as the byte 0x02.
    EXPECT_EQ(fingerprintBytes("01 2"), (std::array<unsigned char, 20>{0x01, 0x02}));
}

// Makes a fresh key of the named type. RSA, EC on P-256 and Ed25519 have direct generators, while
// RSA-PSS and DSA take the context path below.
zt::KeyPtr generateKey(const char* type) {
    if (std::string(type) == "RSA") return zt::generateRsaKey(1024);
    if (std::string(type) == "EC")
        return zt::KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    if (std::string(type) == "ED25519")
        return zt::KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
    // RSA-PSS and DSA through their own key generation.
    EVP_PKEY* key = nullptr;
    EVP_PKEY* parameters = nullptr;
    const bool dsa = std::string(type) == "DSA";
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    // DSA keys need domain parameters first: a 1024-bit prime with a 160-bit subgroup is
    // generated, then the key context is rebuilt from those parameters.
    if (dsa) {
        EVP_PKEY_paramgen_init(context);
        EVP_PKEY_CTX_set_dsa_paramgen_bits(context, 1024);
        EVP_PKEY_CTX_set_dsa_paramgen_q_bits(context, 160);
        EVP_PKEY_paramgen(context, &parameters);
        EVP_PKEY_CTX_free(context);
        context = EVP_PKEY_CTX_new_from_pkey(nullptr, parameters, nullptr);
    }
    EVP_PKEY_keygen_init(context);
    // Besides DSA only RSA-PSS reaches this point, so the RSA bit size is set just for it.
    if (!dsa) EVP_PKEY_CTX_set_rsa_keygen_bits(context, 1024);
    EVP_PKEY_keygen(context, &key);
    EVP_PKEY_CTX_free(context);
    // The parameters are needed only for generation and are released once the key exists.
    EVP_PKEY_free(parameters);
    return zt::KeyPtr(key, EVP_PKEY_free);
}

TEST(CertificateTest, KeyAlgorithmNamesTheCertificatesOwnKey) {
    const struct {
        const char* subjectKey;
        const char* issuerKey;  // null: self-signed
        const char* algorithm;
    } cases[] = {
        {"RSA", nullptr, "RSA"},  {"RSA-PSS", nullptr, "RSA"},
        {"EC", nullptr, "ECDSA"}, {"DSA", nullptr, "DSA"},
        {"ED25519", "RSA", ""},   {"EC", "RSA", "ECDSA"},  // an EC key certified by an RSA authority
        {"RSA", "EC", "RSA"},     {"DSA", "RSA", "DSA"},
    };
    for (const auto& c : cases) {
        const zt::KeyPtr subjectKey = generateKey(c.subjectKey);
        ASSERT_TRUE(subjectKey) << c.subjectKey;
        zt::CertificateSpec spec = endEntitySpec();
        zt::X509Ptr issued;
        if (c.issuerKey == nullptr) {
            issued = zt::issueCertificate(spec, subjectKey.get());
        } else {
            const zt::KeyPtr issuerKey = generateKey(c.issuerKey);
            zt::CertificateSpec issuerSpec;
            issuerSpec.subject = {{"CN", std::string("Authority ") + c.issuerKey}};
            // The issuer is a self-signed CA made with a key of another type, so the subject
            // certificate's signature algorithm differs from its own key type.
            issuerSpec.extensions = {{"basicConstraints", "critical,CA:TRUE"}};
            const zt::X509Ptr authority = zt::issueCertificate(issuerSpec, issuerKey.get());
            issued = zt::issueCertificate(spec, subjectKey.get(), authority.get(), issuerKey.get());
        }
        ASSERT_TRUE(issued);
        EXPECT_EQ(Certificate(issued.get()).keyAlgorithm(), c.algorithm)
            << c.subjectKey << " by " << (c.issuerKey ? c.issuerKey : "itself");
    }
}

}  // namespace
}  // namespace varn::signer
