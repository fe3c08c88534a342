/*
 * Checks CryptStringToBinaryA with CRYPT_STRING_BASE64HEADER on a PEM block built from a test
 * certificate: a size query with no buffer, a buffer one byte short, and a full decode that
 * reports the skipped prefix and the format found. A second test shows text with no block, a bad
 * character or no END line refused with ERROR_INVALID_DATA.
 */
#include <gtest/gtest.h>

#include "StoreTestSupport.h"

namespace {

using namespace storetest;

TEST(CryptStringTest, DecodesTheBodyOfAPemBlockWithTwoCalls) {
    const auto der = endEntity(1);
    // Parses the DER so toPem can write it back out as a PEM block.
    const X509Ptr certificate = [&] {
        const unsigned char* p = der.data();
        return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    }();
    // "leading text\n" is 13 characters, which is the skip count checked below.
    const std::string pem = "leading text\n" + toPem(certificate.get());
    // skip and flags start at 99 so the test can tell they were written.
    DWORD size = 0, skip = 99, flags = 99;
    // Length 0 means the string is read up to its terminator; a null buffer asks only for the
    // size.
    ASSERT_TRUE(
        CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr));
    EXPECT_EQ(size, der.size());
    std::vector<BYTE> small(size - 1);
    DWORD smallSize = size - 1;
    SetLastError(0);
    EXPECT_FALSE(CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, small.data(), &smallSize,
                                      nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    std::vector<BYTE> bytes(size);
    // Here the length is given explicitly and the skip and flags outputs are requested.
    ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                     bytes.data(), &size, &skip, &flags));
    EXPECT_EQ(bytes, der);
    EXPECT_EQ(skip, 13u);
    EXPECT_EQ(flags, CRYPT_STRING_BASE64HEADER);
}

TEST(CryptStringTest, RefusesTextWithoutABlockOrWithForeignCharacters) {
    DWORD size = 0;
    // The second text has a '*' inside the base64; the third has a BEGIN line but no END line.
    for (const char* text :
         {"no block here", "-----BEGIN CERTIFICATE-----\nQUJD*\n-----END CERTIFICATE-----\n",
          "-----BEGIN CERTIFICATE-----\nQUJD\n"}) {
        SetLastError(0);
        EXPECT_FALSE(
            CryptStringToBinaryA(text, 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            << text;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << text;
    }
}

}  // namespace
