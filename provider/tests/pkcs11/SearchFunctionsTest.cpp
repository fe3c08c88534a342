/*
 * Tests the object search of C_FindObjectsInit, C_FindObjects and C_FindObjectsFinal over an
 * identity with three key references, and the lookup findKeyReferenceByName. The fixture opens one
 * session; find() runs a whole search through the three calls with room for ten handles, and
 * initResult() keeps only the code of the init step. Templates point into the fixture's Values and
 * into locals, so those must outlive each search. Certificates are found without login and private
 * keys only after it, in handle order, each key right after its certificate.
 */
#include <vector>

#include "ModuleFixture.h"
#include "TestIdentity.h"
#include "pkcs11/SearchFunctions.h"
#include "pkcs11/SessionFunctions.h"
#include "zentrak/model/KeyReference.h"
#include "zentrak/provider/Query.h"

namespace zentrak::provider::pkcs11::test {
namespace {

// Handles alternate by key reference: reference i has its certificate at 950986 + 2i and its key
// one above.
constexpr CK_OBJECT_HANDLE kCertificate0 = 950986, kKey0 = 950987, kCertificate1 = 950988, kKey1 = 950989,
                           kCertificate2 = 950990, kKey2 = 950991;

// Template values that live as long as the test.
struct Values {
    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE, privateKey = CKO_PRIVATE_KEY, publicKey = CKO_PUBLIC_KEY,
                    secretKey = CKO_SECRET_KEY;
    CK_KEY_TYPE rsa = CKK_RSA, ec = CKK_EC;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509, attribute = CKC_X_509_ATTR_CERT;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
};

class SearchFunctions : public ModuleTest {
protected:
    SearchFunctions() {
        identity_ = makeIdentity({{"TITULAR UM:1", {0x01}}, {"TITULAR DOIS:2", {0x02}}},
                                 {{"TITULAR TRES:3", {0x03}}});
        session_ = open();
    }

    // Runs a whole search; the handles found, or the code of C_FindObjectsInit as the only element.
    std::vector<CK_OBJECT_HANDLE> find(std::vector<CK_ATTRIBUTE> attributes, CK_RV* initResult = nullptr) {
        const CK_RV init = findObjectsInit(module_, session_, attributes.data(), attributes.size());
        if (initResult) *initResult = init;
        // After a failed init there is no search, so neither C_FindObjects nor C_FindObjectsFinal
        // is called.
        if (init != CKR_OK) return {};
        std::vector<CK_OBJECT_HANDLE> found(10);
        CK_ULONG count = 0;
        EXPECT_EQ(findObjects(module_, session_, found.data(), found.size(), &count), CKR_OK);
        // count tells how many of the ten slots were filled; with at most six objects, one call
        // returns them all.
        found.resize(count);
        EXPECT_EQ(findObjectsFinal(module_, session_), CKR_OK);
        return found;
    }
    CK_RV initResult(std::vector<CK_ATTRIBUTE> attributes) {
        CK_RV result = CKR_OK;
        find(std::move(attributes), &result);
        return result;
    }
    std::vector<unsigned char> id(size_t index) {
        // KeyID is copied into bytes so it can be the value of a CKA_ID template entry.
        const auto& keyId = identity_->keyReferences()[index]->KeyID;
        return std::vector<unsigned char>(keyId.begin(), keyId.end());
    }

    Values v_;
    CK_SESSION_HANDLE session_;
};

using Handles = std::vector<CK_OBJECT_HANDLE>;

TEST_F(SearchFunctions, AnEmptyTemplateFindsCertificatesAndAfterLoginKeysInHandleOrder) {
    EXPECT_EQ(find({}), (Handles{kCertificate0, kCertificate1, kCertificate2}));
    // Before login a private-key template finds nothing instead of failing.
    EXPECT_EQ(find({{CKA_CLASS, &v_.privateKey, sizeof v_.privateKey}}), Handles{});
    ASSERT_EQ(login(module_, session_, 0), CKR_OK);
    EXPECT_EQ(find({}), (Handles{kCertificate0, kKey0, kCertificate1, kKey1, kCertificate2, kKey2}));
    EXPECT_EQ(find({{CKA_CLASS, &v_.privateKey, sizeof v_.privateKey}}), (Handles{kKey0, kKey1, kKey2}));
}

TEST_F(SearchFunctions, TemplatesFollowTheAttributeTable) {
    ASSERT_EQ(login(module_, session_, 0), CKR_OK);
    auto id1 = id(1);
    // Dropping the last byte gives a 19-byte id, one short of the 20 an id needs.
    auto shortId = id(1);
    shortId.pop_back();
    const CK_ATTRIBUTE certificates{CKA_CLASS, &v_.certificate, sizeof v_.certificate};
    const CK_ATTRIBUTE keys{CKA_CLASS, &v_.privateKey, sizeof v_.privateKey};
    const CK_ATTRIBUTE byId{CKA_ID, id1.data(), id1.size()};
    // Every row must init with CKR_OK, and a template that cannot match just finds nothing. A
    // public-key class gives nothing without reading the id, even one with a null pointer;
    // CKA_PRIVATE false selects certificates and true selects keys; when a type repeats, only its
    // first entry counts and later ones are not read at all.
    const struct {
        const char* what;
        std::vector<CK_ATTRIBUTE> attributes;
        Handles found;
    } cases[] = {
        {"public keys: the id is not looked at", {{CKA_CLASS, &v_.publicKey, sizeof v_.publicKey}, byId}, {}},
        {"another class", {{CKA_CLASS, &v_.secretKey, sizeof v_.secretKey}}, {}},
        {"not private: certificates", {{CKA_PRIVATE, &v_.no, 1}, byId}, {kCertificate1}},
        {"private: keys", {{CKA_PRIVATE, &v_.yes, 1}, byId}, {kKey1}},
        {"certificate by id", {certificates, byId}, {kCertificate1}},
        {"key by id, in any template order", {byId, keys}, {kKey1}},
        {"an id must be 20 bytes", {certificates, {CKA_ID, shortId.data(), shortId.size()}}, {}},
        {"not on the token", {certificates, {CKA_TOKEN, &v_.no, 1}}, {}},
        {"signs but does not decrypt", {keys, {CKA_SIGN, &v_.yes, 1}, {CKA_DECRYPT, &v_.yes, 1}}, {}},
        {"signs and is sensitive",
         {keys, {CKA_SIGN, &v_.yes, 1}, {CKA_SENSITIVE, &v_.yes, 1}},
         {kKey0, kKey1, kKey2}},
        {"RSA keys", {keys, {CKA_KEY_TYPE, &v_.rsa, sizeof v_.rsa}}, {kKey0, kKey1, kKey2}},
        {"no EC keys", {keys, {CKA_KEY_TYPE, &v_.ec, sizeof v_.ec}}, {}},
        {"X.509 certificates",
         {certificates, {CKA_CERTIFICATE_TYPE, &v_.x509, sizeof v_.x509}},
         {kCertificate0, kCertificate1, kCertificate2}},
        {"no attribute certificates",
         {certificates, {CKA_CERTIFICATE_TYPE, &v_.attribute, sizeof v_.attribute}},
         {}},
        {"a type given twice counts with its first entry",
         {certificates, {CKA_TOKEN, &v_.yes, 1}, {CKA_TOKEN, &v_.no, 1}},
         {kCertificate0, kCertificate1, kCertificate2}},
        {"not modifiable", {{CKA_MODIFIABLE, &v_.yes, 1}}, {}},
        {"a second entry of a type is not read, even without its bytes",
         {certificates, {CKA_TOKEN, &v_.yes, 1}, {CKA_TOKEN, nullptr, 1}},
         {kCertificate0, kCertificate1, kCertificate2}},
        {"public keys: an id without its bytes is not read",
         {{CKA_CLASS, &v_.publicKey, sizeof v_.publicKey}, {CKA_ID, nullptr, 20}},
         {}},
    };
    for (const auto& row : cases) {
        // Starting from CKR_GENERAL_ERROR shows that the CKR_OK checked below was written by find.
        CK_RV result = CKR_GENERAL_ERROR;
        EXPECT_EQ(find(row.attributes, &result), row.found) << row.what;
        EXPECT_EQ(result, CKR_OK) << row.what;
    }
}

TEST_F(SearchFunctions, TemplatesThatEndTheSearch) {
    auto id0 = id(0);
    const CK_ATTRIBUTE certificates{CKA_CLASS, &v_.certificate, sizeof v_.certificate};
    const CK_ATTRIBUTE keys{CKA_CLASS, &v_.privateKey, sizeof v_.privateKey};
    unsigned char secret[4] = {};
    // Every row must fail at init. An id needs a certificate or private-key class; a key type is
    // invalid on certificates; a flag of length 0 or a class of 4 bytes is a bad value; a private
    // key part is sensitive on keys but invalid on certificates; a null value pointer is bad
    // arguments, except for an id without a class, where the missing class is reported first.
    const struct {
        const char* what;
        std::vector<CK_ATTRIBUTE> attributes;
        CK_RV expected;
    } cases[] = {
        {"an id needs a class", {{CKA_ID, id0.data(), id0.size()}}, CKR_ATTRIBUTE_TYPE_INVALID},
        {"another class with an id",
         {{CKA_CLASS, &v_.secretKey, sizeof v_.secretKey}, {CKA_ID, id0.data(), id0.size()}},
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"a key type on certificates",
         {certificates, {CKA_KEY_TYPE, &v_.rsa, sizeof v_.rsa}},
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"an empty token flag", {certificates, {CKA_TOKEN, &v_.no, 0}}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a short class", {{CKA_CLASS, &v_.certificate, 4}}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a private part of a key",
         {keys, {CKA_PRIVATE_EXPONENT, secret, sizeof secret}},
         CKR_ATTRIBUTE_SENSITIVE},
        {"a private part of a certificate",
         {certificates, {CKA_PRIME_1, secret, sizeof secret}},
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"an unknown attribute",
         {certificates, {CKA_START_DATE, secret, sizeof secret}},
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"a value without its bytes", {certificates, {CKA_VALUE, nullptr, 30}}, CKR_ARGUMENTS_BAD},
        {"a class without its bytes", {{CKA_CLASS, nullptr, sizeof v_.certificate}}, CKR_ARGUMENTS_BAD},
        {"an id without bytes and without a class", {{CKA_ID, nullptr, 20}}, CKR_ATTRIBUTE_TYPE_INVALID},
    };
    for (const auto& row : cases) EXPECT_EQ(initResult(row.attributes), row.expected) << row.what;
}

TEST_F(SearchFunctions, CertificateValuesFindTheirCertificate) {
    const auto& reference = *identity_->keyReferences()[2];
    auto der = reference.Certificate.encoded();
    auto subject = reference.Certificate.subject().encoded();
    auto issuer = reference.Certificate.issuer().encoded();
    // The third reference's serial byte 03 gives the DER INTEGER 02 01 03; the same value under
    // another first byte matches nothing.
    std::vector<unsigned char> serial{0x02, 0x01, 0x03};
    const std::string label = reference.label();
    const CK_ATTRIBUTE certificates{CKA_CLASS, &v_.certificate, sizeof v_.certificate};
    EXPECT_EQ(find({certificates, {CKA_VALUE, der.data(), der.size()}}), Handles{kCertificate2});
    EXPECT_EQ(find({certificates, {CKA_SUBJECT, subject.data(), subject.size()}}), Handles{kCertificate2});
    EXPECT_EQ(find({certificates,
                    {CKA_ISSUER, issuer.data(), issuer.size()},
                    {CKA_SERIAL_NUMBER, serial.data(), serial.size()}}),
              Handles{kCertificate2});
    // A label alone, with no class, finds only the certificate, since keys stay hidden before
    // login.
    EXPECT_EQ(find({{CKA_LABEL, const_cast<char*>(label.data()), label.size()}}), Handles{kCertificate2});
    unsigned char notAnInteger[] = {0x04, 0x01, 0x03};
    EXPECT_EQ(find({certificates, {CKA_SERIAL_NUMBER, notAnInteger, sizeof notAnInteger}}), Handles{});

    ASSERT_EQ(login(module_, session_, 0), CKR_OK);
    auto modulus = reference.Certificate.publicKey().modulus;
    EXPECT_EQ(find({{CKA_CLASS, &v_.privateKey, sizeof v_.privateKey},
                    {CKA_MODULUS, modulus.data(), modulus.size()}}),
              (Handles{kKey0, kKey1, kKey2}));  // one key for every test certificate
    // A name that cannot be decoded for the log raises; the export answers CKR_GENERAL_ERROR.
    unsigned char garbage[] = {0x30, 0x03, 0x01};
    EXPECT_THROW(initResult({certificates, {CKA_SUBJECT, garbage, sizeof garbage}}), std::exception);
}

TEST_F(SearchFunctions, ResultsAreHandedOutOneByOne) {
    // A null template with count 0 is the empty template, so the search holds the three
    // certificates.
    ASSERT_EQ(findObjectsInit(module_, session_, nullptr, 0), CKR_OK);
    CK_OBJECT_HANDLE handle = 0;
    // count starts at 9 so each check shows that the call overwrote it.
    CK_ULONG count = 9;
    for (CK_OBJECT_HANDLE expected : {kCertificate0, kCertificate1, kCertificate2}) {
        ASSERT_EQ(findObjects(module_, session_, &handle, 1, &count), CKR_OK);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(handle, expected);
    }
    // A used-up search still answers CKR_OK with count 0; only C_FindObjectsFinal ends it, after
    // which both calls report no operation.
    ASSERT_EQ(findObjects(module_, session_, &handle, 1, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(findObjects(module_, session_, nullptr, 1, &count), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(findObjects(module_, session_, &handle, 1, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(findObjectsFinal(module_, session_), CKR_OK);
    EXPECT_EQ(findObjectsFinal(module_, session_), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(findObjects(module_, session_, &handle, 1, &count), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(SearchFunctions, AFailingTemplateLeavesTheActiveSearchAlone) {
    ASSERT_EQ(findObjectsInit(module_, session_, nullptr, 0), CKR_OK);
    auto id0 = id(0);
    CK_ATTRIBUTE onlyId{CKA_ID, id0.data(), id0.size()};
    // The failing init leaves the earlier search in place, so its three certificates are still
    // handed out.
    EXPECT_EQ(findObjectsInit(module_, session_, &onlyId, 1), CKR_ATTRIBUTE_TYPE_INVALID);
    CK_OBJECT_HANDLE found[5];
    CK_ULONG count = 0;
    ASSERT_EQ(findObjects(module_, session_, found, 5, &count), CKR_OK);
    EXPECT_EQ(count, 3u);
    // A later login does not change a computed result.
    ASSERT_EQ(findObjectsInit(module_, session_, nullptr, 0), CKR_OK);
    ASSERT_EQ(login(module_, session_, 0), CKR_OK);
    ASSERT_EQ(findObjects(module_, session_, found, 5, &count), CKR_OK);
    EXPECT_EQ(count, 3u);
}

TEST_F(SearchFunctions, ASessionWithoutIdentityFindsNothing) {
    identity_ = nullptr;
    session_ = open();
    // Unlike getAttributeValue, the search accepts a session without identity and finds nothing.
    EXPECT_EQ(find({}), Handles{});
    EXPECT_EQ(find({{CKA_CLASS, &v_.certificate, sizeof v_.certificate}}), Handles{});
    EXPECT_EQ(findObjectsInit(module_, session_ + 1, nullptr, 0), CKR_SESSION_HANDLE_INVALID);
}

TEST(Query, FindsAKeyReferenceByNameTheFirstOfTwo) {
    zentrak::testing::TempRoot root;
    auto identity = makeIdentity({{"A", {0x01}}, {"B", {0x02}}}, {{"C", {0x03}}});
    auto references = identity->keyReferences();
    // Two references now share a name; the lookup returns the earlier one in keyReferences order,
    // and an unknown name gives nullptr.
    references[2]->KeyName = references[1]->KeyName;
    EXPECT_EQ(model::findKeyReferenceByName(*identity, references[1]->KeyName), references[1]);
    EXPECT_EQ(model::findKeyReferenceByName(*identity, references[0]->KeyName), references[0]);
    EXPECT_EQ(model::findKeyReferenceByName(*identity, u"CHAVE-A"), nullptr);
}

}  // namespace
}  // namespace zentrak::provider::pkcs11::test
