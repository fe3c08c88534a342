/*
 * Checks the message each exception type builds. This covers the fixed prefix before the detail,
 * prefixes that stack when one message wraps another, and the trimming and function suffix of
 * CapiException. It also checks which types derive from BaseException.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "varn/signer/Exceptions.h"

using namespace varn::signer;

TEST(Exceptions, PrefixesKeepTheirTrailingBlankWithAnEmptyDetail) {
    // The prefix keeps its trailing space even when the detail is empty, and BaseException adds no
    // prefix.
    EXPECT_STREQ(CertificateNotFoundException("").what(), "Certificate not found: ");
    EXPECT_STREQ(SignatureException("Invalid option for hash").what(), "Error at signing: Invalid option for hash");
    EXPECT_STREQ(BaseException("as is").what(), "as is");
}

TEST(Exceptions, PrefixesStackWhenOneWrapsAnother) {
    const SignatureException inner(CertificateNotFoundException("Fingerprint: ab").what());
    EXPECT_STREQ(inner.what(), "Error at signing: Certificate not found: Fingerprint: ab");
}

TEST(Exceptions, CapiExceptionTrimsTheSystemMessage) {
    // Whitespace is trimmed from both ends of the system message, and " (fn)" is appended only
    // when the function name is not empty.
    EXPECT_STREQ(CapiException(u"msg\r\n", "fn").what(), "msg (fn)");
    EXPECT_STREQ(CapiException(u" \tmsg\r\n", "").what(), "msg");
    EXPECT_STREQ(CapiException(u"Acesso negado.\r\n", "NCryptOpenKey").what(), "Acesso negado. (NCryptOpenKey)");
}

TEST(Exceptions, CapiExceptionWithAnUnconvertibleCharacterRaisesTheConverterError) {
    // A lone high surrogate cannot be converted to a narrow string, so the constructor itself
    // throws std::range_error.
    const std::u16string loneSurrogate(1, char16_t(0xD800));
    EXPECT_THROW(CapiException(loneSurrogate, "fn"), std::range_error);
}

TEST(Exceptions, TheFamilyIsCaughtByItsBases) {
    // Returns true when the thrown object is a BaseException. Returns false when it is only a
    // std::exception, and also when nothing is thrown.
    const auto caughtAsBase = [](auto thrower) {
        try {
            thrower();
        } catch (const BaseException&) {
            return true;
        } catch (const std::exception&) {
            return false;
        }
        return false;
    };
    EXPECT_TRUE(caughtAsBase([] { throw CertificateAdditionException("x"); }));
    EXPECT_TRUE(caughtAsBase([] { throw SerializationException("x"); }));
    EXPECT_TRUE(caughtAsBase([] { throw RepositoryAccessException("x"); }));
    // CapiException and ArchiveException are caught as std::exception but not as BaseException.
    EXPECT_FALSE(caughtAsBase([] { throw CapiException(u"x", "f"); }));
    EXPECT_FALSE(caughtAsBase([] { throw ArchiveException("x"); }));
}
