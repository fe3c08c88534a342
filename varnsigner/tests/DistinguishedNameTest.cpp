/*
 * Tests DistinguishedName built from OpenSSL X509_NAME objects. It covers entry extraction and DER
 * capture, order-insensitive equality, printing, the choice of display and common names, DER
 * parsing and lookup by short name. The Name helper assembles and owns an X509_NAME from test
 * entries, so most cases build a name directly without issuing a certificate. Only commonName is
 * reached through a real certificate.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <sstream>

#include "varn/signer/Certificate.h"
#include "varn/signer/DistinguishedName.h"
#include "varn/signer/Exceptions.h"
#include "zentrak/testing/TestCertificates.h"

namespace varn::signer {
namespace {

namespace zt = zentrak::testing;

// An X509_NAME built from entries, freed with the holder.
class Name {
public:
    // Appends each entry at the end (location -1) with that entry's string type, so order and
    // types match the list given.
    explicit Name(const std::vector<zt::NameEntry>& entries) : name_(X509_NAME_new()) {
        for (const auto& e : entries) {
            X509_NAME_add_entry_by_txt(name_, e.field.c_str(), e.type,
                                       reinterpret_cast<const unsigned char*>(e.value.data()),
                                       static_cast<int>(e.value.size()), -1, 0);
        }
    }
    ~Name() { X509_NAME_free(name_); }
    // Copying is disabled because a copy would free the same X509_NAME twice.
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;
    const X509_NAME* get() const { return name_; }
    // Builds a fresh DistinguishedName on each call, so the tests compare separate objects.
    DistinguishedName dn() const { return DistinguishedName(name_); }

private:
    X509_NAME* name_;
};

TEST(DistinguishedNameTest, EntriesAndDer) {
    const Name name({{"C", "BR", V_ASN1_PRINTABLESTRING}, {"O", "Exemplo"}, {"CN", "Fulano"}});
    const DistinguishedName dn = name.dn();
    ASSERT_EQ(dn.entries.size(), 3u);
    EXPECT_EQ(dn.entries[0].oid, "2.5.4.6");
    EXPECT_EQ(dn.entries[0].value, "BR");
    EXPECT_EQ(dn.entries[2].oid, "2.5.4.3");
    EXPECT_EQ(dn.entries[2].value, "Fulano");
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(name.get(), &der);
    // der must be the exact i2d encoding of the name.
    EXPECT_EQ(dn.der, std::vector<unsigned char>(der, der + length));
    OPENSSL_free(der);
    // A null name yields no entries instead of raising.
    EXPECT_TRUE(DistinguishedName(nullptr).entries.empty());
}

TEST(DistinguishedNameTest, EqualityIgnoresOrderAndMatchesEntriesOneToOne) {
    const Name name({{"C", "BR"}, {"O", "Exemplo"}, {"CN", "Fulano"}});
    const Name reordered({{"CN", "Fulano"}, {"C", "BR"}, {"O", "Exemplo"}});
    const Name longer({{"C", "BR"}, {"O", "Exemplo"}, {"CN", "Fulano"}, {"OU", "TI"}});
    // Equality holds both ways for reordered names and fails both ways when one side has an extra
    // entry.
    EXPECT_TRUE(name.dn() == reordered.dn());
    EXPECT_TRUE(reordered.dn() == name.dn());
    EXPECT_FALSE(name.dn() == longer.dn());
    EXPECT_FALSE(longer.dn() == name.dn());

    // A repeated entry must be matched by as many on the other side, in both directions.
    const Name twice({{"CN", "a"}, {"CN", "a"}});
    const Name mixed({{"CN", "a"}, {"O", "b"}});
    // Equality counts duplicates: two CN=a entries can't both match the single CN=a on the other
    // side.
    EXPECT_FALSE(twice.dn() == mixed.dn());
    EXPECT_FALSE(mixed.dn() == twice.dn());
    EXPECT_TRUE(twice.dn() == Name({{"CN", "a"}, {"CN", "a"}}).dn());
}

TEST(DistinguishedNameTest, BmpStringValuesCompareOnAllTheirBytes) {
    const Name ana({zt::NameEntry::bmp("CN", "Ana")});
    const Name bia({zt::NameEntry::bmp("CN", "Bia")});
    const DistinguishedName dn = ana.dn();
    // UTF-16 big-endian: the stored value starts with a zero byte, so the text value is empty.
    EXPECT_EQ(dn.entries[0].value, "");
    // rawValue keeps all six bytes and comparison uses them, so Ana and Bia differ even though
    // both text values are empty.
    EXPECT_EQ(dn.entries[0].rawValue, std::string("\0A\0n\0a", 6));
    EXPECT_FALSE(ana.dn() == bia.dn());
    EXPECT_TRUE(ana.dn() == Name({zt::NameEntry::bmp("CN", "Ana")}).dn());
    // Values end at the first zero byte only for their text form.
    EXPECT_FALSE(Name({{"CN", std::string("ab\0c", 4)}}).dn() ==
                 Name({{"CN", std::string("ab\0d", 4)}}).dn());
}

TEST(DistinguishedNameTest, PrintsShortNamesOrDottedOids) {
    std::ostringstream out;
    // Printing writes each entry as /short name=value in stored order.
    out << Name({{"C", "BR"}, {"O", "Example"}, {"CN", "Name"}}).dn();
    EXPECT_EQ(out.str(), "/C=BR/O=Example/CN=Name");

    std::ostringstream unknown;
    Name({{"1.2.3.4.5", "x/y=z"}, {"emailAddress", "a@b"}}).dn().print(unknown);
    // An attribute without a short name prints as its dotted OID, and values are written
    // unescaped, so a slash or equals sign inside a value appears as is.
    EXPECT_EQ(unknown.str(), "/1.2.3.4.5=x/y=z/emailAddress=a@b");
}

TEST(DistinguishedNameTest, DisplayNamePrefersCommonNameThenUnitThenOrganisation) {
    struct Case {
        std::vector<zt::NameEntry> entries;
        const char* shown;
    };
    // displayName takes the last non-empty CN, else the last OU, else the last O, and gives an
    // empty string when there is none; the Org row shows that empty CN and OU values are skipped.
    const Case cases[] = {
        {{{"O", "Org"}, {"OU", "Unit"}, {"CN", "Common"}}, "Common"},
        {{{"CN", "First"}, {"O", "Org"}, {"CN", "Second"}}, "Second"},
        {{{"O", "Org"}, {"OU", "Unit"}}, "Unit"},
        {{{"O", "Org"}, {"OU", "Unit 1"}, {"OU", "Unit 2"}}, "Unit 2"},
        {{{"O", "Org 1"}, {"C", "BR"}, {"O", "Org 2"}}, "Org 2"},
        {{{"O", "Org"}, {"OU", ""}, {"CN", ""}}, "Org"},
        {{{"C", "BR"}}, ""},
    };
    for (const auto& c : cases) {
        const Name name(c.entries);
        EXPECT_EQ(displayName(name.get()), c.shown);
    }
}

TEST(DistinguishedNameTest, CommonNameIsTheFirstOrRaises) {
    const auto key = zt::generateRsaKey(1024);
    zt::CertificateSpec spec;
    spec.subject = {{"O", "Org"}, {"CN", "First"}, {"CN", "Second"}};
    // commonName takes the first CN, unlike displayName, which takes the last.
    EXPECT_EQ(Certificate(zt::issueCertificate(spec, key.get()).get()).commonName(), "First");

    spec.subject = {{"O", "Org"}, {"OU", "Unit"}};
    const Certificate withoutCommonName(zt::issueCertificate(spec, key.get()).get());
    try {
        withoutCommonName.commonName();
        FAIL() << "no exception";
    } catch (const BaseException& e) {
        // A subject without any CN makes commonName raise BaseException with this message.
        EXPECT_STREQ(e.what(), "Name Entry Not Found");
    }
}

TEST(DistinguishedNameTest, FromDerKeepsTheBytesAndReadsTheEntries) {
    const Name name({{"C", "BR", V_ASN1_PRINTABLESTRING}, {"CN", "Fulano"}});
    const DistinguishedName decoded = DistinguishedName::fromDer(name.dn().der);
    // fromDer keeps the input bytes as its encoding and reads entries that compare equal to the
    // source name.
    EXPECT_EQ(decoded.encoded(), name.dn().der);
    EXPECT_TRUE(decoded == name.dn());
    EXPECT_THAT(
        [] {
            DistinguishedName::fromDer({0x01, 0x02, 0x03});
        },
        ::testing::ThrowsMessage<BaseException>(::testing::StrEq("Erro ao converter X509_NAME")));
    // Undecodable bytes and an empty buffer both raise BaseException.
    EXPECT_THROW(DistinguishedName::fromDer({}), BaseException);
}

TEST(DistinguishedNameTest, ValueOfTakesTheFirstEntryOfAKnownShortName) {
    const Name name({{"O", "Org"}, {"CN", "First"}, {"CN", "Second"}});
    const struct {
        const char* shortName;
        const char* value;
    } cases[] = {
        {"CN", "First"},          {"O", "Org"}, {"OU", ""},  // absent
        {"organizationName", ""},                            // a long name is not a short name
        {"2.5.4.3", ""},                                     // nor is a dotted OID
        {"NoSuchName", ""},
    };
    // valueOf matches only OpenSSL short names and returns the first matching entry's value; an
    // absent attribute, a long name, a dotted OID or an unknown name all give an empty string.
    for (const auto& c : cases) EXPECT_EQ(name.dn().valueOf(c.shortName), c.value) << c.shortName;
    EXPECT_EQ(Name(std::vector<zt::NameEntry>{{"O", "Org"}}).dn().valueOf("CN"), "");
}

}  // namespace
}  // namespace varn::signer
