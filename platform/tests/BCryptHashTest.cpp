/*
 * Checks the BCrypt hashing layer against known results. One test hashes "abc", fed as "ab" then
 * "c", with four SHA algorithms and compares the reported lengths and digests. The others check
 * that a finished or destroyed handle is refused and leaves buffers untouched. They also check
 * that unknown names and providers, null handles and short buffers each get their matching status
 * code. The property helper records its failures as test failures and does not stop the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bcrypt.h"
#include "zentrak/testing/HexText.h"

namespace {

using zentrak::testing::hexOf;

// Reads a ULONG property and expects exactly sizeof(ULONG) bytes to be written; if the call fails,
// it returns 0 after recording the failure.
ULONG property(BCRYPT_HANDLE handle, const WCHAR* name) {
    ULONG value = 0;
    ULONG size = 0;
    EXPECT_EQ(BCryptGetProperty(handle, name, reinterpret_cast<PUCHAR>(&value), sizeof value, &size, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(size, sizeof value);
    return value;
}

// One algorithm's expected digest length in bytes and the lowercase hex digest of "abc".
struct Case {
    const WCHAR* algorithm;
    ULONG length;
    const char* abc;
};

}  // namespace

TEST(BCryptHash, DigestsMatchTheStandardValues) {
    const Case cases[] = {
        {BCRYPT_SHA1_ALGORITHM, 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {BCRYPT_SHA256_ALGORITHM, 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {BCRYPT_SHA384_ALGORITHM, 48,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {BCRYPT_SHA512_ALGORITHM, 64,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const auto& c : cases) {
        BCRYPT_ALG_HANDLE algorithm = nullptr;
        ASSERT_EQ(BCryptOpenAlgorithmProvider(&algorithm, c.algorithm, MS_PRIMITIVE_PROVIDER, 0),
                  STATUS_SUCCESS);
        EXPECT_EQ(property(algorithm, BCRYPT_HASH_LENGTH), c.length);
        // The caller-supplied hash object buffer is sized from the provider's object length
        // property.
        std::vector<unsigned char> object(property(algorithm, BCRYPT_OBJECT_LENGTH));
        BCRYPT_HASH_HANDLE hash = nullptr;
        ASSERT_EQ(BCryptCreateHash(algorithm, &hash, object.data(), static_cast<ULONG>(object.size()),
                                   nullptr, 0, 0),
                  STATUS_SUCCESS);
        EXPECT_EQ(property(hash, BCRYPT_HASH_LENGTH), c.length);
        // Feeding the input in two calls checks that the hash keeps its state from one
        // BCryptHashData call to the next.
        unsigned char ab[] = {'a', 'b'};
        unsigned char third[] = {'c'};
        EXPECT_EQ(BCryptHashData(hash, ab, 2, 0), STATUS_SUCCESS);
        EXPECT_EQ(BCryptHashData(hash, third, 1, 0), STATUS_SUCCESS);
        std::vector<unsigned char> digest(c.length);
        ASSERT_EQ(BCryptFinishHash(hash, digest.data(), c.length, 0), STATUS_SUCCESS);
        EXPECT_EQ(hexOf(digest), c.abc);
        EXPECT_EQ(BCryptDestroyHash(hash), STATUS_SUCCESS);
        EXPECT_EQ(BCryptCloseAlgorithmProvider(algorithm, 0), STATUS_SUCCESS);
    }
}

TEST(BCryptHash, AFinishedHashTakesNoMoreAndLeavesTheOutputAlone) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    ASSERT_EQ(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0), STATUS_SUCCESS);
    BCRYPT_HASH_HANDLE hash = nullptr;
    // A null object buffer of length 0 is accepted here.
    ASSERT_EQ(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0), STATUS_SUCCESS);
    std::vector<unsigned char> digest(32);
    // A 31-byte output for a 32-byte digest is refused without finishing the hash, since the next
    // call with 32 bytes still succeeds.
    EXPECT_EQ(BCryptFinishHash(hash, digest.data(), 31, 0), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(BCryptFinishHash(hash, digest.data(), 32, 0), STATUS_SUCCESS);
    // The buffer is prefilled with 0xEE, so any write by the refused second finish would show.
    std::vector<unsigned char> again(32, 0xEE);
    EXPECT_EQ(BCryptFinishHash(hash, again.data(), 32, 0), STATUS_INVALID_HANDLE);
    EXPECT_EQ(again, std::vector<unsigned char>(32, 0xEE));
    unsigned char more[] = {1};
    EXPECT_EQ(BCryptHashData(hash, more, 1, 0), STATUS_INVALID_HANDLE);
    // Destroy works once on a finished hash, and after that the handle is gone; closing the
    // provider behaves the same way.
    EXPECT_EQ(BCryptDestroyHash(hash), STATUS_SUCCESS);
    EXPECT_EQ(BCryptDestroyHash(hash), STATUS_INVALID_HANDLE);
    EXPECT_EQ(BCryptCloseAlgorithmProvider(algorithm, 0), STATUS_SUCCESS);
    EXPECT_EQ(BCryptCloseAlgorithmProvider(algorithm, 0), STATUS_INVALID_HANDLE);
}

TEST(BCryptHash, RefusesUnknownAlgorithmsHandlesAndSmallBuffers) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    // Both failed opens must leave the output handle null.
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&algorithm, u"MD5", nullptr, 0), STATUS_NOT_FOUND);
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&algorithm, u"SHA256", u"Other Provider", 0), STATUS_NOT_FOUND);
    EXPECT_EQ(algorithm, nullptr);
    BCRYPT_HASH_HANDLE hash = nullptr;
    EXPECT_EQ(BCryptCreateHash(nullptr, &hash, nullptr, 0, nullptr, 0, 0), STATUS_INVALID_HANDLE);
    ULONG value = 0;
    ULONG size = 0;
    EXPECT_EQ(BCryptGetProperty(nullptr, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&value), 4, &size, 0),
              STATUS_INVALID_HANDLE);

    ASSERT_EQ(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(BCryptGetProperty(algorithm, BCRYPT_ALGORITHM_NAME, nullptr, 0, &size, 0), STATUS_SUCCESS);
    // The name "SHA1" as UTF-16 with its terminator: five characters of two bytes each give 10.
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(BCryptGetProperty(algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&value), 2, &size, 0),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(BCryptGetProperty(algorithm, u"KeyLength", reinterpret_cast<PUCHAR>(&value), 4, &size, 0),
              STATUS_NOT_SUPPORTED);
    // One byte is too small for a hash object, so creation is refused.
    unsigned char tiny[1];
    EXPECT_EQ(BCryptCreateHash(algorithm, &hash, tiny, sizeof tiny, nullptr, 0, 0), STATUS_BUFFER_TOO_SMALL);
    BCryptCloseAlgorithmProvider(algorithm, 0);
}
