/*
 * Checks CryptProtectData and CryptUnprotectData backed by a per-user key file under a TempRoot:
 * round trips, private key file permissions, descriptions, tampered or foreign input, entropy, a
 * missing or damaged key, and refused arguments. The helpers wrap byte vectors in DATA_BLOBs, call
 * the API, and copy each output blob into a vector before releasing it with LocalFree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dpapi.h"
#include "platform/files.h"
#include "platform/lasterror.h"
#include "platform/message.h"
#include "platform/text.h"
#include "platform/winerror.h"
#include "zentrak/testing/TempRoot.h"

namespace {

// The blob points into the vector, so it is valid only while the vector lives and is not resized.
DATA_BLOB blobOf(std::vector<BYTE>& bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.data()};
}

// Copies the API-allocated output, then frees it; blob.pbData must not be used afterwards.
std::vector<BYTE> taken(DATA_BLOB& blob) {
    std::vector<BYTE> bytes(blob.pbData, blob.pbData + blob.cbData);
    LocalFree(blob.pbData);
    return bytes;
}

// data is taken by value so blobOf can point into a local, writable copy.
std::vector<BYTE> protect(std::vector<BYTE> data, const char16_t* description = nullptr,
                          DATA_BLOB* entropy = nullptr) {
    DATA_BLOB in = blobOf(data);
    DATA_BLOB out{};
    EXPECT_TRUE(
        CryptProtectData(&in, description, entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    return taken(out);
}

// The data, or the last error when unprotecting fails.
struct Unprotected {
    bool ok;
    std::vector<BYTE> data;
    DWORD error;
};

Unprotected unprotect(std::vector<BYTE> protectedData, DATA_BLOB* entropy = nullptr) {
    DATA_BLOB in = blobOf(protectedData);
    DATA_BLOB out{};
    // GetLastError is read right after the failure, before anything else can change it.
    if (!CryptUnprotectData(&in, nullptr, entropy, nullptr, nullptr, 0, &out))
        return {false, {}, GetLastError()};
    return {true, taken(out), ERROR_SUCCESS};
}

std::vector<BYTE> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace

TEST(DataProtection, RoundTripsAndNeverHoldsTheDataInClear) {
    // Each TempRoot gives the calls a fresh root, so the key file is made anew inside it.
    zentrak::testing::TempRoot root;
    const std::vector<BYTE> secret = bytesOf("s3cr3t-proxy-passw0rd");
    const std::vector<BYTE> first = protect(secret);
    const std::vector<BYTE> second = protect(secret);
    EXPECT_NE(first, second);  // a fresh nonce each time
    // Searching for the secret's bytes in the output shows the plain text is not stored inside it.
    EXPECT_EQ(std::search(first.begin(), first.end(), secret.begin(), secret.end()), first.end());

    const Unprotected back = unprotect(first);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.data, secret);
    // Empty input protects and comes back as empty data.
    EXPECT_EQ(unprotect(protect({})).data, std::vector<BYTE>{});
}

TEST(DataProtection, KeyFileIsPrivateAndDescriptionComesBack) {
    zentrak::testing::TempRoot root;
    std::vector<BYTE> data = bytesOf("x");
    DATA_BLOB in = blobOf(data);
    DATA_BLOB out{};
    ASSERT_TRUE(CryptProtectData(&in, u"proxy", nullptr, nullptr, nullptr, 0, &out));
    std::vector<BYTE> protectedData = taken(out);

    struct stat info {};
    ASSERT_EQ(::stat((root / "keys/dpapi/user.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The key file holds 32 bytes, is readable only by its owner, and sits in a directory open
    // only to its owner.
    EXPECT_EQ(info.st_size, 32);
    ASSERT_EQ(::stat((root / "keys/dpapi").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    in = blobOf(protectedData);
    LPWSTR description = nullptr;
    // The description given to CryptProtectData comes back allocated and is released with
    // LocalFree.
    ASSERT_TRUE(CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(std::u16string(description), u"proxy");
    LocalFree(description);
    EXPECT_EQ(taken(out), data);
}

TEST(DataProtection, ChangedOrForeignDataFailsCleanly) {
    zentrak::testing::TempRoot root;
    const std::vector<BYTE> good = protect(bytesOf("password"));

    std::vector<std::vector<BYTE>> bad;
    // Each case flips the lowest bit of one byte; then a blob one byte short, an empty blob and
    // plain text are added.
    for (size_t i : {size_t{0}, size_t{5}, size_t{17}, good.size() - 1}) {  // magic, nonce, length, tag
        bad.push_back(good);
        bad.back()[i] ^= 0x01;
    }
    bad.push_back(std::vector<BYTE>(good.begin(), good.end() - 1));
    bad.push_back({});
    bad.push_back(bytesOf("plain text password"));
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        const Unprotected result = unprotect(bad[i]);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, ERROR_INVALID_DATA);
    }

    // Data protected with entropy opens only when the same entropy is given again.
    std::vector<BYTE> salt = bytesOf("salt");
    DATA_BLOB entropy = blobOf(salt);
    const std::vector<BYTE> salted = protect(bytesOf("password"), nullptr, &entropy);
    EXPECT_TRUE(unprotect(salted, &entropy).ok);
    EXPECT_EQ(unprotect(salted).error, ERROR_INVALID_DATA);

    // Another user's key (here: a new key) does not open it.
    zentrak::testing::TempRoot other;
    // A new root has no key yet, which fails with NTE_BAD_KEY_STATE; once a new key is made, the
    // old blob fails as invalid data instead.
    EXPECT_EQ(unprotect(good).error, NTE_BAD_KEY_STATE);
    protect(bytesOf("makes a key"));
    EXPECT_EQ(unprotect(good).error, ERROR_INVALID_DATA);
}

TEST(DataProtection, ADamagedKeyFileIsReportedNotReplaced) {
    zentrak::testing::TempRoot root;
    // A 5-byte key file is too short; protecting fails as invalid data and the file is left as it
    // was.
    zentrak::testing::writeTextFile(root / "keys/dpapi/user.key", "short");
    std::vector<BYTE> data = bytesOf("x");
    DATA_BLOB in = blobOf(data);
    DATA_BLOB out{};
    EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_EQ(platform::readFile(root / "keys/dpapi/user.key"), std::string("short"));

    // A null input blob is refused, and the local-machine flag is not supported.
    EXPECT_FALSE(CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}
