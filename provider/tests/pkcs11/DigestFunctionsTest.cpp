/*
 * Drives the digest entry points directly on a fresh module for each test, checking the result
 * codes and lengths they return and comparing each finished digest with OpenSSL's digest of the
 * same bytes. The fixture opens one session before each test body runs. Its helpers wrap init and
 * update, so a case needs only a mechanism or a text. The tests show the state each call leaves
 * the session in for the next call: after a finished digest, a refused length, a second init or a
 * failed key digest.
 */
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "ModuleFixture.h"
#include "pkcs11/DigestFunctions.h"
#include "zentrak/testing/SignatureChecks.h"

namespace zentrak::provider::pkcs11::test {
namespace {

class DigestFunctions : public ModuleTest {
protected:
    CK_RV init(CK_MECHANISM_TYPE type) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        return digestInit(module_, session_, &mechanism);
    }
    CK_RV update(const std::string& part) {
        return digestUpdate(module_, session_, bytes(part), part.size());
    }
    // The digest calls take a non-const byte pointer, hence the casts; the string's bytes are
    // passed as they are, with no terminator counted.
    static CK_BYTE_PTR bytes(const std::string& text) {
        return reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(text.data()));
    }
    static std::vector<unsigned char> expected(const EVP_MD* digest, const std::string& data) {
        return zentrak::testing::digestOf(digest, std::vector<unsigned char>(data.begin(), data.end()));
    }

    // Initialised after the base fixture's constructor has run, so the module is already
    // initialised when this session opens.
    CK_SESSION_HANDLE session_ = open();
};

TEST_F(DigestFunctions, OnlyDigestMechanismsStartADigest) {
    EXPECT_EQ(init(CKM_SHA256_RSA_PKCS), CKR_MECHANISM_INVALID);
    EXPECT_EQ(init(CKM_MD5), CKR_MECHANISM_INVALID);
    EXPECT_EQ(digestInit(module_, session_, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(init(CKM_SHA256), CKR_OK);
    CK_MECHANISM mechanism{CKM_SHA256, nullptr, 0};
    // The mechanism is valid and one past the opened handle names no session, so the error can
    // only come from the handle check.
    EXPECT_EQ(digestInit(module_, session_ + 1, &mechanism), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(DigestFunctions, DigestAnswersLengthQueriesAndThenDigestsTheDataAlone) {
    const struct {
        CK_MECHANISM_TYPE mechanism;
        const EVP_MD* digest;
    } cases[] = {{CKM_SHA_1, EVP_sha1()},
                 {CKM_SHA256, EVP_sha256()},
                 {CKM_SHA384, EVP_sha384()},
                 {CKM_SHA512, EVP_sha512()}};
    const std::string data = "dados a resumir";
    for (const auto& row : cases) {
        ASSERT_EQ(init(row.mechanism), CKR_OK);
        // For SHA-256 the size is 32: the null-buffer query must report 32, then a length of 31 is
        // refused with the length set back to 32. The refusal must leave the operation running,
        // since the next call with that length succeeds.
        const CK_ULONG size = EVP_MD_get_size(row.digest);
        CK_ULONG length = 0;
        EXPECT_EQ(digest(module_, session_, bytes(data), data.size(), nullptr, &length), CKR_OK);
        EXPECT_EQ(length, size);
        std::vector<unsigned char> out(size);
        length = size - 1;
        EXPECT_EQ(digest(module_, session_, bytes(data), data.size(), out.data(), &length),
                  CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, size);
        ASSERT_EQ(digest(module_, session_, bytes(data), data.size(), out.data(), &length), CKR_OK);
        EXPECT_EQ(out, expected(row.digest, data));
        // A successful digest ends the operation, so the same call again finds none started, and
        // the next row's init begins cleanly.
        EXPECT_EQ(digest(module_, session_, bytes(data), data.size(), out.data(), &length),
                  CKR_OPERATION_NOT_INITIALIZED);
    }
}

TEST_F(DigestFunctions, PartsAreDigestedAsOneAndFinalAnswersLengthQueries) {
    ASSERT_EQ(init(CKM_SHA_1), CKR_OK);
    ASSERT_EQ(update("ab"), CKR_OK);
    ASSERT_EQ(update("c"), CKR_OK);
    std::vector<unsigned char> out(20);
    CK_ULONG length = 10;
    // Ten bytes are too few for SHA-1's twenty; the reply sets the length to 20 and keeps the
    // operation open, and so does the missing length pointer after it.
    EXPECT_EQ(digestFinal(module_, session_, out.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(digestFinal(module_, session_, out.data(), nullptr), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(digestFinal(module_, session_, out.data(), &length), CKR_OK);
    EXPECT_EQ(out, expected(EVP_sha1(), "abc"));
    EXPECT_EQ(digestFinal(module_, session_, out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
    // Once final has answered, updates are refused too.
    EXPECT_EQ(update("d"), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(DigestFunctions, ANewDigestReplacesTheRunningOne) {
    ASSERT_EQ(init(CKM_SHA_1), CKR_OK);
    ASSERT_EQ(update("lixo"), CKR_OK);
    // Starting SHA-256 drops the running SHA-1 state with its bytes, so only the later bytes reach
    // the result.
    ASSERT_EQ(init(CKM_SHA256), CKR_OK);
    ASSERT_EQ(update("abc"), CKR_OK);
    std::vector<unsigned char> out(32);
    CK_ULONG length = 32;
    ASSERT_EQ(digestFinal(module_, session_, out.data(), &length), CKR_OK);
    EXPECT_EQ(out, expected(EVP_sha256(), "abc"));
}

TEST_F(DigestFunctions, KeysAreNeverDigested) {
    EXPECT_EQ(digestKey(module_, session_), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(init(CKM_SHA256), CKR_OK);
    // Digesting a key fails while a digest is running but does not end it; the update afterwards
    // still succeeds.
    EXPECT_EQ(digestKey(module_, session_), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(update("ainda ativo"), CKR_OK);
}

TEST_F(DigestFunctions, MissingDataWithALengthIsABadArgument) {
    ASSERT_EQ(init(CKM_SHA256), CKR_OK);
    CK_ULONG length = 32;
    std::vector<unsigned char> out(32);
    EXPECT_EQ(digestUpdate(module_, session_, nullptr, 5), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(digest(module_, session_, nullptr, 5, out.data(), &length), CKR_ARGUMENTS_BAD);
    // A null data pointer is accepted only with a length of zero, and only when a length pointer
    // is given; it then digests the empty input.
    EXPECT_EQ(digest(module_, session_, nullptr, 0, out.data(), nullptr), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(digest(module_, session_, nullptr, 0, out.data(), &length), CKR_OK);
    EXPECT_EQ(out, expected(EVP_sha256(), ""));
}

}  // namespace
}  // namespace zentrak::provider::pkcs11::test
