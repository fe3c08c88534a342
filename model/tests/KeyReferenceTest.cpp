/*
 * Checks how key ids are formatted, parsed, made and kept, and what a KeyReference reports about
 * its certificate. A key id is 20 bytes written as 40 lower-case hex digits. The refresh test
 * shows the required order of calls: keyIdsByName on the old references, restoreKeyIds on the
 * fresh ones, then ensureKeyId to fill whatever stayed zero. The helpers reference and
 * withCertificate build references bound to a Device, from a fixed test certificate or from one
 * issued for a CertificateSpec.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "ModelTestSupport.h"
#include "varn/signer/Exceptions.h"
#include "zentrak/model/Device.h"
#include "zentrak/model/KeyReference.h"
#include "zentrak/testing/TestCertificates.h"

namespace zentrak::model {
namespace {

using namespace test;

// Bytes 1 and 2 give "0a" and "ff" after a leading "00", and the 17 untouched bytes add 34 zeros:
// every byte becomes two lower-case digits and leading zeros are kept.
TEST(KeyIdTest, HexTextIsFortyLowerCaseDigits) {
    KeyId keyId{};
    keyId[1] = 0x0A;
    keyId[2] = 0xFF;
    EXPECT_EQ(keyIdToHex(keyId), u"000aff" + std::u16string(34, u'0'));
}

// One parse case: the input text and the 40-digit text expected after a round trip through
// keyIdFromHex and keyIdToHex.
struct HexCase {
    std::u16string text;
    std::u16string hex;  // as written back
};

class KeyIdFromHexTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(KeyIdFromHexTest, ReadsLeniently) {
    EXPECT_EQ(keyIdToHex(keyIdFromHex(GetParam().text)), GetParam().hex);
}

const std::u16string k40 = u"00112233445566778899aabbccddeeff00112233";

// Empty and one-digit input read as all zeros, upper case reads as lower, input beyond 40 digits
// is cut, shorter input is padded with zeros on the right, and the odd last digit of "abc" is
// dropped; "x1" gives byte 00 while "1x" gives 01.
INSTANTIATE_TEST_SUITE_P(
    Texts, KeyIdFromHexTest,
    ::testing::Values(HexCase{u"", std::u16string(40, u'0')}, HexCase{u"0", std::u16string(40, u'0')},
                      HexCase{u"00112233445566778899AABBCCDDEEFF00112233", k40},
                      HexCase{k40 + u"4455", k40},  // 44 digits: the first 20 bytes
                      HexCase{u"0a0b0c0d0e", u"0a0b0c0d0e" + std::u16string(30, u'0')},  // 10 digits: 5 bytes
                      HexCase{u"x1" + k40.substr(2), k40},  // a pair that is not hexadecimal reads as 0
                      HexCase{u"1x", u"01" + std::u16string(38, u'0')},
                      HexCase{u"abc", u"ab" + std::u16string(38, u'0')}));

// Two thousand ids made back to back must each be non-zero and absent from the set; the streamed
// index names the first repeat.
TEST(KeyIdTest, NewKeyIdsAreDistinctEvenWhenMadeAtOnce) {
    std::set<KeyId> seen;
    for (int i = 0; i < 2000; ++i) {
        const KeyId keyId = newKeyId();
        EXPECT_FALSE(isZeroKeyId(keyId));
        EXPECT_TRUE(seen.insert(keyId).second) << "repeated at " << i;
    }
}

// The certificate comes from certificateBase64("k") and only KeyName is set, so KeyID starts all
// zero, as the next test checks.
KeyReference reference(Device& device, const std::u16string& name) {
    KeyReference key(&device, varn::signer::Certificate(certificateBase64("k")), nullptr);
    key.KeyName = name;
    return key;
}

// The first ensureKeyId assigns a non-zero id, and the second must leave it as it is.
TEST(KeyIdTest, EnsureKeyIdKeepsAnAssignedOne) {
    Device device;
    KeyReference key = reference(device, u"a");
    EXPECT_TRUE(isZeroKeyId(key.KeyID));
    key.ensureKeyId();
    const KeyId assigned = key.KeyID;
    EXPECT_FALSE(isZeroKeyId(assigned));
    key.ensureKeyId();
    EXPECT_EQ(key.KeyID, assigned);
}

// Applying the refresh rule: names that were known keep their ids, new names get new ones.
TEST(KeyIdTest, KeyIdsAreKeptAcrossARefreshByName) {
    Device old;
    old.KeyReferences = {reference(old, u"a"), reference(old, u"b"), reference(old, u"a"),
                         reference(old, u"z")};
    old.KeyReferences[0].KeyID[0] = 1;
    old.KeyReferences[1].KeyID[0] = 2;
    old.KeyReferences[2].KeyID[0] = 3;  // a second "a": the first one wins
    // Of the four old references only "a" and "b" count: "z" keeps a zero id and is skipped, and
    // the second "a" does not replace the first.
    const auto known = keyIdsByName(old.keyReferences());
    EXPECT_EQ(known.size(), 2u) << "all-zero ids are not kept";

    Device fresh;
    fresh.KeyReferences = {reference(fresh, u"b"), reference(fresh, u"c"), reference(fresh, u"a")};
    // "b" and "a" take their old ids; "c" has no match and stays zero until the ensureKeyId loop
    // gives it a new one.
    restoreKeyIds(fresh.keyReferences(), known);
    for (KeyReference* key : fresh.keyReferences()) key->ensureKeyId();
    // "b" gets the id starting with 2, and "a" the one starting with 1 from the first "a", not 3.
    EXPECT_EQ(fresh.KeyReferences[0].KeyID, old.KeyReferences[1].KeyID);
    EXPECT_EQ(fresh.KeyReferences[2].KeyID, old.KeyReferences[0].KeyID);
    EXPECT_FALSE(isZeroKeyId(fresh.KeyReferences[1].KeyID));
    EXPECT_NE(fresh.KeyReferences[1].KeyID, old.KeyReferences[0].KeyID);
}

// Issues the certificate through the given authority when there is one, otherwise through
// issueCertificate with the spec's own issuer.
KeyReference withCertificate(Device& device, const zentrak::testing::CertificateSpec& spec, EVP_PKEY* key,
                             const zentrak::testing::TestAuthority* authority = nullptr) {
    const auto issued =
        authority ? authority->issue(spec, key) : zentrak::testing::issueCertificate(spec, key);
    return KeyReference(&device, varn::signer::Certificate(issued.get()), nullptr);
}

// The label is the subject's CN, " emitido por " and the issuer's CN; keyLength is in bytes, so a
// 1024-bit RSA key gives 128.
TEST(KeyReferenceTest, DescribesItsKeyForTheProvider) {
    static const zentrak::testing::TestAuthority authority("Autoridade Teste", 1024);
    const auto key = zentrak::testing::generateRsaKey(1024);
    Device device;
    zentrak::testing::CertificateSpec spec;
    spec.subject = {{"O", "Org"}, {"CN", "Fulano de Tal"}};
    const KeyReference issued = withCertificate(device, spec, key.get(), &authority);
    EXPECT_EQ(issued.label(), "Fulano de Tal emitido por Autoridade Teste");
    EXPECT_EQ(issued.keyType(), u"RSA");
    EXPECT_EQ(issued.keyLength(), 128u);

    // An issuer without CN leaves the label ending in " emitido por " with nothing after it.
    spec.issuer = {{"O", "Sem Nome Comum"}};
    EXPECT_EQ(withCertificate(device, spec, key.get()).label(), "Fulano de Tal emitido por ");

    // A subject without CN is an error, unlike a missing issuer CN: label throws BaseException
    // with "Name Entry Not Found".
    spec.subject = {{"O", "Org"}};
    spec.issuer.clear();
    EXPECT_THAT(
        [&] { withCertificate(device, spec, key.get()).label(); },
        ::testing::ThrowsMessage<varn::signer::BaseException>(::testing::StrEq("Name Entry Not Found")));
}

}  // namespace
}  // namespace zentrak::model
