/*
 * Tests attribute reads through getAttributeValue on the objects of a session whose identity has
 * one key reference in each of makeIdentity's two lists. The fixture opens that session in its
 * constructor. value() reads a whole attribute in two calls: a length query with a null pointer,
 * then a read into a buffer of that size. Each key reference owns a pair of handles, its
 * certificate and then its private key, so 950986 and 950987 belong to the first reference and
 * 950988 and 950989 to the second. Private keys answer only after login.
 */
#include <openssl/x509.h>

#include <cstring>
#include <vector>

#include "ModuleFixture.h"
#include "TestIdentity.h"
#include "pkcs11/ObjectFunctions.h"
#include "pkcs11/SessionFunctions.h"
#include "varn/signer/SerialNumber.h"

namespace zentrak::provider::pkcs11::test {
namespace {

class ObjectFunctions : public ModuleTest {
protected:
    ObjectFunctions() {
        identity_ = makeIdentity({{"TITULAR UM:11111111111", {0x01, 0x00}}}, {{"TITULAR DOIS:2222", {0xFF}}});
        session_ = open();
    }

    CK_RV get(CK_OBJECT_HANDLE object, std::vector<CK_ATTRIBUTE>& attributes) {
        return getAttributeValue(module_, session_, object, attributes.data(), attributes.size());
    }
    // The whole value of one attribute, by a length query and a second call.
    std::vector<unsigned char> value(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        // A null pValue with length 0 asks only for the size; the module writes it into
        // ulValueLen, which then sizes the buffer for the second call.
        std::vector<CK_ATTRIBUTE> attributes{{type, nullptr, 0}};
        EXPECT_EQ(get(object, attributes), CKR_OK);
        std::vector<unsigned char> bytes(attributes[0].ulValueLen);
        attributes[0].pValue = bytes.data();
        EXPECT_EQ(get(object, attributes), CKR_OK);
        return bytes;
    }
    CK_ULONG ulongValue(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        const auto bytes = value(object, type);
        CK_ULONG number = 0;
        // A numeric attribute must come back exactly sizeof(CK_ULONG) bytes long; the copy is
        // bounded by min, so a wrong size fails the expectation without writing past number.
        EXPECT_EQ(bytes.size(), sizeof number);
        std::memcpy(&number, bytes.data(), std::min(bytes.size(), sizeof number));
        return number;
    }

    CK_SESSION_HANDLE session_;
};

TEST_F(ObjectFunctions, HandlesNameTheCertificateAndThePrivateKeyOfEachKeyReference) {
    CK_ULONG objectClass = 0;
    std::vector<CK_ATTRIBUTE> attributes{{CKA_CLASS, &objectClass, sizeof objectClass}};
    // 950985 lies just below the first handle and 950990 just past the second reference's key, so
    // both are refused whatever the login state.
    EXPECT_EQ(get(950985, attributes), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(get(950986 + 2 * 2, attributes), CKR_OBJECT_HANDLE_INVALID);
    ASSERT_EQ(get(950986 + 2, attributes), CKR_OK);
    EXPECT_EQ(objectClass, CKO_CERTIFICATE);
    EXPECT_EQ(get(950987, attributes), CKR_OBJECT_HANDLE_INVALID);  // before the login

    ASSERT_EQ(login(module_, session_, 0), CKR_OK);
    ASSERT_EQ(get(950987, attributes), CKR_OK);
    EXPECT_EQ(objectClass, CKO_PRIVATE_KEY);
    // Login opens only the keys of existing references; 950991 would be the key of a third one.
    EXPECT_EQ(get(950986 + 2 * 2 + 1, attributes), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(ObjectFunctions, ASessionWithoutIdentityHasNoObjects) {
    identity_ = nullptr;
    const CK_SESSION_HANDLE without = open();
    CK_ULONG objectClass = 0;
    CK_ATTRIBUTE attribute{CKA_CLASS, &objectClass, sizeof objectClass};
    // A session opened while identity_ is null is refused as if its handle were invalid, although
    // open() gave it one; the sum of the two handles is expected to name no open session.
    EXPECT_EQ(getAttributeValue(module_, without, 950986, &attribute, 1), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(getAttributeValue(module_, session_ + without, 950986, &attribute, 1),
              CKR_SESSION_HANDLE_INVALID);
}

TEST_F(ObjectFunctions, CertificateValuesComeFromTheCertificate) {
    const auto& reference = *identity_->keyReferences()[0];
    EXPECT_EQ(value(950986, CKA_VALUE), reference.Certificate.encoded());
    EXPECT_EQ(value(950986, CKA_SUBJECT), reference.Certificate.subject().encoded());
    EXPECT_EQ(value(950986, CKA_ISSUER), reference.Certificate.issuer().encoded());
    // The serial comes back as a DER INTEGER of tag, length and value: the bytes 01 00 give 02 02
    // 01 00, and the single byte FF gets a leading 00 to stay positive, giving 02 02 00 FF.
    EXPECT_EQ(value(950986, CKA_SERIAL_NUMBER), (std::vector<unsigned char>{0x02, 0x02, 0x01, 0x00}));
    EXPECT_EQ(value(950986 + 2, CKA_SERIAL_NUMBER), (std::vector<unsigned char>{0x02, 0x02, 0x00, 0xFF}));
    const std::string label = "TITULAR UM:11111111111 emitido por Autoridade de Teste";
    EXPECT_EQ(value(950986, CKA_LABEL), std::vector<unsigned char>(label.begin(), label.end()));
    EXPECT_EQ(ulongValue(950986, CKA_CERTIFICATE_TYPE), CKC_X_509);
    EXPECT_EQ(value(950986, CKA_TOKEN), std::vector<unsigned char>{CK_TRUE});
    EXPECT_EQ(value(950986, CKA_PRIVATE), std::vector<unsigned char>{CK_FALSE});
    EXPECT_EQ(value(950986, CKA_TRUSTED), std::vector<unsigned char>{CK_FALSE});
    EXPECT_EQ(value(950986, CKA_MODIFIABLE), std::vector<unsigned char>{CK_FALSE});
}

TEST_F(ObjectFunctions, PrivateKeyValuesPairWithTheCertificate) {
    ASSERT_EQ(login(module_, session_, 0), CKR_OK);
    const auto id = value(950986, CKA_ID);
    // Certificate and key share a 20-byte CKA_ID, which pairs them; the second reference's key at
    // 950986 + 3 has another id.
    EXPECT_EQ(id.size(), 20u);
    EXPECT_EQ(value(950987, CKA_ID), id);
    EXPECT_NE(value(950986 + 3, CKA_ID), id);
    EXPECT_EQ(value(950987, CKA_SUBJECT), value(950986, CKA_SUBJECT));
    EXPECT_EQ(value(950987, CKA_LABEL), value(950986, CKA_LABEL));
    EXPECT_EQ(ulongValue(950987, CKA_KEY_TYPE), CKK_RSA);
    EXPECT_EQ(value(950987, CKA_MODULUS), identity_->keyReferences()[0]->Certificate.publicKey().modulus);
    // 256 modulus bytes make a 2048-bit key, and 01 00 01 is the exponent 65537.
    EXPECT_EQ(value(950987, CKA_MODULUS).size(), 256u);
    EXPECT_EQ(value(950987, CKA_PUBLIC_EXPONENT), (std::vector<unsigned char>{0x01, 0x00, 0x01}));
    const struct {
        CK_ATTRIBUTE_TYPE type;
        CK_BBOOL expected;
    } flags[] = {{CKA_PRIVATE, CK_TRUE},
                 {CKA_SENSITIVE, CK_TRUE},
                 {CKA_DECRYPT, CK_FALSE},
                 {CKA_UNWRAP, CK_FALSE},
                 {CKA_SIGN, CK_TRUE},
                 {CKA_SIGN_RECOVER, CK_TRUE},
                 {CKA_DERIVE, CK_FALSE},
                 {CKA_EXTRACTABLE, CK_FALSE},
                 {CKA_LOCAL, CK_FALSE},
                 {CKA_NEVER_EXTRACTABLE, CK_TRUE},
                 {CKA_ALWAYS_SENSITIVE, CK_TRUE},
                 {CKA_MODIFIABLE, CK_FALSE}};
    for (const auto& flag : flags) {
        EXPECT_EQ(value(950987, flag.type), std::vector<unsigned char>{flag.expected}) << flag.type;
    }
}

TEST_F(ObjectFunctions, EveryEntryIsAnsweredAndTheLastFailureWins) {
    ASSERT_EQ(login(module_, session_, 0), CKR_OK);
    const CK_ULONG unavailable = CK_UNAVAILABLE_INFORMATION;
    CK_ULONG objectClass = 0;
    unsigned char buffer[512];
    std::vector<CK_ATTRIBUTE> classAndValue{{CKA_CLASS, &objectClass, sizeof objectClass},
                                            {CKA_VALUE, buffer, sizeof buffer}};
    // One bad entry does not stop the others: CKA_VALUE is no attribute of a private key, so its
    // length becomes CK_UNAVAILABLE_INFORMATION while CKA_CLASS is still written.
    EXPECT_EQ(get(950987, classAndValue), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(objectClass, CKO_PRIVATE_KEY);
    EXPECT_EQ(classAndValue[1].ulValueLen, unavailable);

    std::vector<CK_ATTRIBUTE> sensitiveFirst{{CKA_PRIVATE_EXPONENT, buffer, sizeof buffer},
                                             {CKA_MODULUS_BITS, buffer, sizeof buffer}};
    // The last failing entry sets the result: the sensitive exponent first and the invalid
    // CKA_MODULUS_BITS last give CKR_ATTRIBUTE_TYPE_INVALID, and the swapped order below gives
    // CKR_ATTRIBUTE_SENSITIVE.
    EXPECT_EQ(get(950987, sensitiveFirst), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(sensitiveFirst[0].ulValueLen, unavailable);
    EXPECT_EQ(sensitiveFirst[1].ulValueLen, unavailable);
    std::vector<CK_ATTRIBUTE> sensitiveLast{{CKA_MODULUS_BITS, buffer, sizeof buffer},
                                            {CKA_COEFFICIENT, buffer, sizeof buffer}};
    EXPECT_EQ(get(950987, sensitiveLast), CKR_ATTRIBUTE_SENSITIVE);
    std::vector<CK_ATTRIBUTE> sensitiveOnCertificate{{CKA_PRIME_1, buffer, sizeof buffer}};
    // A key part asked of a certificate is not an attribute of it, so it reads as invalid, not
    // sensitive.
    EXPECT_EQ(get(950986, sensitiveOnCertificate), CKR_ATTRIBUTE_TYPE_INVALID);

    std::vector<CK_ATTRIBUTE> none;
    // An empty template succeeds with or without a pointer; a null pointer with a count of 2 is
    // rejected.
    EXPECT_EQ(getAttributeValue(module_, session_, 950986, nullptr, 0), CKR_OK);
    EXPECT_EQ(get(950986, none), CKR_OK);
    EXPECT_EQ(getAttributeValue(module_, session_, 950986, nullptr, 2), CKR_ARGUMENTS_BAD);
}

TEST_F(ObjectFunctions, ATooSmallBufferIsNotWritten) {
    const auto label = value(950986, CKA_LABEL);
    unsigned char one[1] = {0x7A};
    std::vector<CK_ATTRIBUTE> attributes{{CKA_LABEL, one, sizeof one}};
    // The one-byte buffer is too small for the label, so it keeps its 0x7A and its length becomes
    // unavailable; a buffer of exactly the label's size is enough.
    EXPECT_EQ(get(950986, attributes), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(attributes[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(one[0], 0x7A);
    std::vector<unsigned char> exact(label.size());
    attributes[0] = {CKA_LABEL, exact.data(), exact.size()};
    EXPECT_EQ(get(950986, attributes), CKR_OK);
    EXPECT_EQ(exact, label);
}

TEST_F(ObjectFunctions, AValueTheCertificateCannotGiveFailsOnlyItsEntry) {
    identity_ = makeIdentity({{"", {0x05}}}, {});
    const CK_SESSION_HANDLE session = open();
    unsigned char label[256];
    CK_ULONG objectClass = 0;
    CK_ATTRIBUTE attributes[] = {{CKA_LABEL, label, sizeof label},
                                 {CKA_CLASS, &objectClass, sizeof objectClass}};
    // With an empty name the label entry fails with CKR_GENERAL_ERROR and is marked unavailable,
    // while CKA_CLASS after it is still answered.
    EXPECT_EQ(getAttributeValue(module_, session, 950986, attributes, 2), CKR_GENERAL_ERROR);
    EXPECT_EQ(attributes[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(objectClass, CKO_CERTIFICATE);
}

}  // namespace
}  // namespace zentrak::provider::pkcs11::test
