/*
 * Checks both conversions between a certificate serial number written as hex text and its DER
 * INTEGER encoding, driven by gtest parameter tables, and a round trip that starts from a serial
 * read out of a real certificate. Each case either expects a result or the exact message of a
 * BaseException.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "varn/signer/Certificate.h"
#include "varn/signer/Exceptions.h"
#include "varn/signer/SerialNumber.h"
#include "zentrak/testing/TestCertificates.h"

namespace varn::signer {
namespace {

namespace zt = zentrak::testing;

using Bytes = std::vector<unsigned char>;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

struct TextToDer {
    std::string text;
    Bytes der;  // empty: raises error
    std::string error;
};

class SerialNumberToDerTest : public ::testing::TestWithParam<TextToDer> {};

TEST_P(SerialNumberToDerTest, EncodesOrRaises) {
    const auto& c = GetParam();
    // The branch depends only on whether error is empty, so der goes unused in failing cases.
    if (c.error.empty())
        EXPECT_EQ(serialNumberToDer(c.text), c.der);
    else
        EXPECT_THAT([&] { serialNumberToDer(c.text); }, ThrowsMessage<BaseException>(StrEq(c.error)));
}

// Spaces between pairs and mixed case are accepted, as the third case shows, while empty, blank or
// non-hex text fails with the same message.
INSTANTIATE_TEST_SUITE_P(
    Texts, SerialNumberToDerTest,
    ::testing::Values(TextToDer{"01 00", {0x02, 0x02, 0x01, 0x00}, ""},
                      TextToDer{"ff", {0x02, 0x02, 0x00, 0xFF}, ""},  // sign byte added
                      TextToDer{"0a 1B ", {0x02, 0x02, 0x0A, 0x1B}, ""},
                      TextToDer{"12:34", {0x02, 0x01, 0x12}, ""},  // reading stops at the first non-digit
                      TextToDer{"", {}, "Erro na conversão de string para BIGNUM"},
                      TextToDer{"  ", {}, "Erro na conversão de string para BIGNUM"},
                      TextToDer{"zz", {}, "Erro na conversão de string para BIGNUM"}));

struct DerToText {
    Bytes der;
    std::string text;  // empty: raises error
    std::string error;
};

class SerialNumberFromDerTest : public ::testing::TestWithParam<DerToText> {};

TEST_P(SerialNumberFromDerTest, WritesPairsOrRaises) {
    const auto& c = GetParam();
    if (c.error.empty())
        EXPECT_EQ(serialNumberFromDer(c.der), c.text);
    else
        EXPECT_THAT([&] { serialNumberFromDer(c.der); }, ThrowsMessage<BaseException>(StrEq(c.error)));
}

// Output is upper-case pairs, each followed by a space, so two bytes give "01 00 " with a trailing
// space. The DER sign byte is dropped and zero or negative values fail. Input that is not a
// well-formed INTEGER, such as tag 0x04 or no bytes at all, fails earlier, while parsing.
INSTANTIATE_TEST_SUITE_P(
    Encodings, SerialNumberFromDerTest,
    ::testing::Values(DerToText{{0x02, 0x02, 0x01, 0x00}, "01 00 ", ""},
                      DerToText{{0x02, 0x02, 0x00, 0xAB}, "AB ", ""},  // upper case, no sign byte
                      DerToText{{0x02, 0x01, 0x00}, "", "String hexadecimal inválida"},  // zero
                      DerToText{{0x02, 0x01, 0xF6}, "", "String hexadecimal inválida"},  // negative
                      DerToText{{0x04, 0x01, 0x01}, "", "Erro na conversão de der para ASN1_INTEGER"},
                      DerToText{{}, "", "Erro na conversão de der para ASN1_INTEGER"}));

TEST(SerialNumberTest, CertificateTextGivesTheSerialInsideTheCertificate) {
    const zt::KeyPtr key = zt::generateRsaKey(1024);
    zt::CertificateSpec spec;
    spec.subject = {{"CN", "Fulano"}};
    // The first byte, 0x80, has its high bit set, so the DER form needs a leading 0x00 and its
    // length becomes 5; reading it back drops that byte again.
    spec.serial = {0x80, 0x01, 0xAB, 0x00};
    const Certificate certificate(zt::toDer(zt::issueCertificate(spec, key.get()).get()));
    // certificate.serialNumber() yields text in the form serialNumberToDer accepts, which is what
    // lets the round trip close.
    const Bytes der = serialNumberToDer(certificate.serialNumber());
    EXPECT_EQ(der, (Bytes{0x02, 0x05, 0x00, 0x80, 0x01, 0xAB, 0x00}));
    EXPECT_EQ(serialNumberFromDer(der), "80 01 AB 00 ");
}

}  // namespace
}  // namespace varn::signer
