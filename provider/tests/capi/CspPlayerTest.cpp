// The CryptoAPI service provider as advapi32 drives it: the provider found through its registration,
// loaded, and called with 8-bit container names; results and failure codes as the caller reads them.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "../support/WalletMode.h"
#include "SignedInRoot.h"
#include "platform/capi.h"
#include "platform/lasterror.h"
#include "platform/winerror.h"
#include "zentrak/testing/AdvapiPlayer.h"
#include "zentrak/testing/RequestSignatures.h"
#include "zentrak/testing/ScriptedDialogHost.h"
#include "zentrak/testing/SignatureChecks.h"

namespace zentrak::provider::test {
namespace {

using zentrak::testing::AdvapiPlayer;
using zentrak::testing::CspOutcome;

// A sandbox with an identity for the whole suite; every test loads the provider afresh.
class CspPlayer : public ::testing::Test {
protected:
    // The root is built once and shared by every test in the suite, so the sign-in and its sandbox
    // services are set up a single time. Tests that open a wallet session end with
    // root_->expireSessions() so the next test starts without one.
    static void SetUpTestSuite() { root_ = new SignedInRoot(); }
    // Deleting the root and nulling the pointer lets a later suite in the same binary build its
    // own root from scratch.
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }

    // A failure is recorded as a non-fatal expectation with the error code in hex, and the test
    // goes on with whatever handle came back, which stays 0 when nothing was written.
    HCRYPTPROV acquire(const std::string& container) {
        HCRYPTPROV context = 0;
        const CspOutcome outcome = player_.acquireContext(context, container.c_str());
        EXPECT_TRUE(outcome.ok) << std::hex << outcome.error;
        return context;
    }

    // Creates and feeds a hash in one step, SHA-256 unless another algorithm is given. The handle
    // is returned even if either call failed, so later checks fail on it instead.
    HCRYPTHASH hashOf(HCRYPTPROV context, const std::string& data, ALG_ID algorithm = CALG_SHA_256) {
        HCRYPTHASH hash = 0;
        EXPECT_TRUE(player_.createHash(context, algorithm, hash).ok);
        EXPECT_TRUE(player_.hashData(context, hash, data).ok);
        return hash;
    }

    // Both helpers take the first key of the sandbox account; at(0) throws if the account has
    // none.
    static EVP_PKEY* phoneKey() { return root_->sandbox().phone().keys.at(0).key.get(); }
    static EVP_PKEY* walletKey() { return root_->sandbox().user().keys.at(0).key.get(); }

    static SignedInRoot* root_;
    AdvapiPlayer player_;
};

SignedInRoot* CspPlayer::root_ = nullptr;

// Copies the characters byte for byte, so the digest computed by OpenSSL covers exactly the bytes
// passed to hashData.
std::vector<unsigned char> bytesOf(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

// Takes its argument by value, so the caller's vector is left as is. Signatures handed out here
// are least significant byte first, while the PKCS#1 checks expect big-endian order, so each one
// is reversed before it is verified.
std::vector<unsigned char> reversed(std::vector<unsigned char> bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// Acquiring the same container again returns the same handle. Releasing it once does not end the
// context, as the createHash through the second copy shows.
TEST_F(CspPlayer, AcquiringAContainerTwiceGivesOneHandleThatOutlivesARelease) {
    const HCRYPTPROV first = acquire(root_->phoneKeyName);
    const HCRYPTPROV second = acquire(root_->phoneKeyName);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(player_.releaseContext(first).ok);
    HCRYPTHASH hash = 0;
    EXPECT_TRUE(player_.createHash(second, CALG_SHA1, hash).ok);
    // A different container gives a different handle.
    EXPECT_NE(acquire(root_->lumoraKeyName), first);
}

TEST_F(CspPlayer, AcquisitionsThatFindNoContainerSayWhy) {
    // Builds the name in upper case to show that container names are matched exactly, case
    // included.
    const std::string upperCase = [] {
        std::string name = root_->phoneKeyName;
        // The lambda takes unsigned char so that toupper is well defined for bytes above 0x7F.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        return name;
    }();
    // If the name had no letter to change, the upper-case row would just be the valid name and
    // would prove nothing.
    ASSERT_NE(upperCase, root_->phoneKeyName);
    // Each row pairs a container and acquisition flags with the error the caller must read. Each
    // flag shown is refused as bad flags. An unknown name, a name in a different case and a verify
    // context with no name all find no key set.
    struct Case {
        const char* container;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {root_->phoneKeyName.c_str(), CRYPT_NEWKEYSET, NTE_BAD_FLAGS},
        {root_->phoneKeyName.c_str(), CRYPT_DELETEKEYSET, NTE_BAD_FLAGS},
        {root_->phoneKeyName.c_str(), CRYPT_MACHINE_KEYSET, NTE_BAD_FLAGS},
        {upperCase.c_str(), 0, NTE_BAD_KEYSET},
        {"no such key", 0, NTE_BAD_KEYSET},
        {nullptr, CRYPT_VERIFYCONTEXT, NTE_BAD_KEYSET},
    };
    // The container is printed with each check so a failing row can be told apart; a null
    // container shows as (null).
    for (const Case& c : cases) {
        HCRYPTPROV context = 0;
        const CspOutcome outcome = player_.acquireContext(context, c.container, c.flags);
        EXPECT_FALSE(outcome.ok) << (c.container ? c.container : "(null)");
        EXPECT_EQ(outcome.error, c.error) << (c.container ? c.container : "(null)");
    }
}

TEST_F(CspPlayer, ALatinOneContainerNameIsFound) {
    // "Chave de José" as an 8-bit (Latin-1) name.
    std::string latin1;
    // Turns the UTF-8 name into Latin-1. A pair led by 0xC3 stands for U+00C0 to U+00FF, so the
    // second byte plus 0x40 gives the Latin-1 byte: é, C3 A9, becomes 0x40 + 0xA9 = 0xE9. ++i
    // consumes the second byte of the pair, and any other byte is copied unchanged.
    for (size_t i = 0; i < root_->latinKeyName.size(); ++i) {
        const unsigned char c = root_->latinKeyName[i];
        if (c == 0xC3) {
            latin1 += static_cast<char>(0x40 + static_cast<unsigned char>(root_->latinKeyName[++i]));
        } else {
            latin1 += static_cast<char>(c);
        }
    }
    // Checks that the conversion produced the 8-bit é, so the acquisition really uses a non-ASCII
    // byte.
    ASSERT_NE(latin1.find('\xE9'), std::string::npos);
    const HCRYPTPROV context = acquire(latin1);
    DWORD length = 0;
    // The first call, with a null buffer, only reports the size needed. The string is sized to it
    // before the second call fills it.
    ASSERT_TRUE(player_.getProvParam(context, PP_CONTAINER, nullptr, &length).ok);
    std::string name(length, 'x');
    ASSERT_TRUE(
        player_.getProvParam(context, PP_CONTAINER, reinterpret_cast<BYTE*>(name.data()), &length).ok);
    // The name comes back as the same 8-bit bytes, with its terminating NUL counted in the
    // reported length.
    EXPECT_EQ(name, latin1 + '\0');
}

TEST_F(CspPlayer, HashesRefuseOtherAlgorithmsFlagsContextsAndDataAfterTheirValue) {
    const HCRYPTPROV phone = acquire(root_->phoneKeyName);
    const HCRYPTPROV lumora = acquire(root_->lumoraKeyName);
    HCRYPTHASH hash = 0;
    // MD5 is refused with NTE_BAD_ALGID, and any nonzero flags with NTE_BAD_FLAGS.
    EXPECT_EQ(player_.createHash(phone, CALG_MD5, hash).error, NTE_BAD_ALGID);
    EXPECT_EQ(player_.createHash(phone, CALG_SHA_256, hash, 1).error, NTE_BAD_FLAGS);
    // The sum of two issued handles is a value neither context has, so it stands for an unknown
    // provider handle.
    EXPECT_EQ(player_.createHash(phone + lumora, CALG_SHA_256, hash).error, NTE_BAD_PROVIDER);

    hash = hashOf(phone, "abc");
    // A hash belongs to the context that created it. Feeding, signing or destroying the phone's
    // hash through the other context is refused as a bad hash.
    EXPECT_EQ(player_.hashData(lumora, hash, "d").error, NTE_BAD_HASH);
    DWORD length = 0;
    EXPECT_EQ(player_.signHash(lumora, hash, AT_SIGNATURE, nullptr, &length).error, NTE_BAD_HASH);
    EXPECT_EQ(player_.destroyHash(lumora, hash).error, NTE_BAD_HASH);

    const std::vector<unsigned char> preset(32, 0x5A);
    // Setting HP_HASHVAL with 32 bytes, the SHA-256 size, finishes the hash. Further data is
    // refused with NTE_BAD_HASH_STATE, and the value reads back as the preset bytes.
    ASSERT_TRUE(player_.setHashParam(phone, hash, HP_HASHVAL, preset.data()).ok);
    EXPECT_EQ(player_.hashData(phone, hash, "d").error, NTE_BAD_HASH_STATE);
    CspOutcome read;
    EXPECT_EQ(player_.hashValue(phone, hash, read), preset);

    // Reading the value of a hash that was fed data also finishes it, so appending afterwards
    // fails the same way.
    const HCRYPTHASH other = hashOf(phone, "abc");
    EXPECT_EQ(player_.hashValue(phone, other, read),
              zentrak::testing::digestOf(EVP_sha256(), bytesOf("abc")));
    EXPECT_EQ(player_.hashData(phone, other, "d").error, NTE_BAD_HASH_STATE);
    EXPECT_TRUE(player_.destroyHash(phone, other).ok);
    // After destroyHash the handle is unknown even to its own context.
    EXPECT_EQ(player_.hashData(phone, other, "d").error, NTE_BAD_HASH);
}

TEST_F(CspPlayer, HashParametersAnswerWhatTheirSizeQueryAnnounced) {
    const HCRYPTPROV context = acquire(root_->phoneKeyName);
    // SHA-384 is chosen so that the expected size, 48 bytes, differs from the SHA-256 default.
    const HCRYPTHASH hash = hashOf(context, "abc", CALG_SHA_384);
    DWORD value = 0;
    // length stays at sizeof value for both DWORD parameters, so the second call needs no reset.
    DWORD length = sizeof value;
    ASSERT_TRUE(player_.getHashParam(context, hash, HP_ALGID, reinterpret_cast<BYTE*>(&value), &length).ok);
    EXPECT_EQ(value, CALG_SHA_384);
    ASSERT_TRUE(
        player_.getHashParam(context, hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&value), &length).ok);
    EXPECT_EQ(value, 48u);
    // One byte short of the 48-byte value: the call fails with ERROR_MORE_DATA and writes the size
    // it needs back into length.
    length = 47;
    std::vector<BYTE> small(47);
    EXPECT_EQ(player_.getHashParam(context, hash, HP_HASHVAL, small.data(), &length).error, ERROR_MORE_DATA);
    EXPECT_EQ(length, 48u);
    // Parameter numbers the provider does not know are refused with NTE_BAD_TYPE.
    EXPECT_EQ(player_.getHashParam(context, hash, 3, small.data(), &length).error, NTE_BAD_TYPE);
    EXPECT_EQ(player_.getHashParam(context, hash, HP_HASHVAL, small.data(), nullptr).error,
              ERROR_INVALID_PARAMETER);
    // The handle is preset to 99 so that the check below can see a refused duplication write 0
    // back.
    HCRYPTHASH copy = 99;
    EXPECT_EQ(player_.duplicateHash(context, hash, copy).error, NTE_NOT_SUPPORTED);
    EXPECT_EQ(copy, 0u);
}

TEST_F(CspPlayer, ProviderParametersAreWrittenOrRefused) {
    const HCRYPTPROV context = acquire(root_->phoneKeyName);
    DWORD length = 0;
    // The size query counts the name plus its terminating NUL.
    ASSERT_TRUE(player_.getProvParam(context, PP_UNIQUE_CONTAINER, nullptr, &length).ok);
    EXPECT_EQ(length, root_->phoneKeyName.size() + 1);
    std::string name(length, 'x');
    // Three bytes are too few for the name, so the call fails with ERROR_MORE_DATA.
    length = 3;
    EXPECT_EQ(
        player_.getProvParam(context, PP_CONTAINER, reinterpret_cast<BYTE*>(name.data()), &length).error,
        ERROR_MORE_DATA);
    // Reuses the length left by the refused call; the call passes only if that length covers the
    // name and its NUL, as the string's size does.
    ASSERT_TRUE(
        player_.getProvParam(context, PP_UNIQUE_CONTAINER, reinterpret_cast<BYTE*>(name.data()), &length).ok);
    EXPECT_EQ(name, root_->phoneKeyName + '\0');

    DWORD type = 0;
    length = sizeof type;
    ASSERT_TRUE(player_.getProvParam(context, PP_IMPTYPE, reinterpret_cast<BYTE*>(&type), &length).ok);
    EXPECT_EQ(type, CRYPT_IMPL_HARDWARE);

    PROV_ENUMALGS algorithm{};
    length = sizeof algorithm;
    // Without CRYPT_FIRST the enumeration reports no more items at once, and with it the call is
    // refused as bad flags, so no algorithm is listed either way.
    EXPECT_EQ(player_.getProvParam(context, PP_ENUMALGS, reinterpret_cast<BYTE*>(&algorithm), &length).error,
              ERROR_NO_MORE_ITEMS);
    // PP_NAME is not among the parameters answered; neither is an unlisted parameter number.
    EXPECT_EQ(player_.getProvParam(context, PP_NAME, reinterpret_cast<BYTE*>(&algorithm), &length).error,
              NTE_BAD_TYPE);
    EXPECT_EQ(player_.getProvParam(context, PP_ENUMALGS, nullptr, &length, CRYPT_FIRST).error, NTE_BAD_FLAGS);
    EXPECT_EQ(player_.getProvParam(context, 0x40, nullptr, &length).error, NTE_BAD_TYPE);
    // A null length pointer is refused.
    EXPECT_EQ(player_.getProvParam(context, PP_CONTAINER, nullptr, nullptr).error, ERROR_INVALID_PARAMETER);
}

TEST_F(CspPlayer, TheContainersKeyIsTheContextAndExportsItsPublicBlob) {
    const HCRYPTPROV phone = acquire(root_->phoneKeyName);
    const HCRYPTPROV lumora = acquire(root_->lumoraKeyName);
    HCRYPTKEY key = 0;
    // The container's signature key is not a separate object: its handle equals the context
    // handle.
    ASSERT_TRUE(player_.getUserKey(phone, AT_SIGNATURE, key).ok);
    EXPECT_EQ(key, phone);
    // Key specification 0 is refused as a bad key.
    EXPECT_EQ(player_.getUserKey(phone, 0, key).error, NTE_BAD_KEY);

    ALG_ID algorithm = 0;
    DWORD length = sizeof algorithm;
    ASSERT_TRUE(player_.getKeyParam(phone, key, KP_ALGID, reinterpret_cast<BYTE*>(&algorithm), &length).ok);
    // The key reports CALG_RSA_KEYX even though it was fetched as the AT_SIGNATURE key.
    EXPECT_EQ(algorithm, CALG_RSA_KEYX);
    EXPECT_EQ(player_.getKeyParam(phone, key, 1, reinterpret_cast<BYTE*>(&algorithm), &length).error,
              NTE_BAD_TYPE);
    // A key handle of another context.
    EXPECT_EQ(
        player_.getKeyParam(phone, lumora, KP_ALGID, reinterpret_cast<BYTE*>(&algorithm), &length).error,
        NTE_BAD_KEY);
    // Duplicating the key gives back the very same handle. Duplicating the other context's handle
    // is refused.
    HCRYPTKEY copy = 0;
    ASSERT_TRUE(player_.duplicateKey(phone, key, copy).ok);
    EXPECT_EQ(copy, key);
    EXPECT_EQ(player_.duplicateKey(phone, lumora, copy).error, NTE_BAD_KEY);

    ASSERT_TRUE(player_.exportKey(phone, key, PUBLICKEYBLOB, nullptr, &length).ok);
    // 276 bytes: an 8-byte BLOBHEADER, a 12-byte RSAPUBKEY and the 256-byte modulus of a 2048-bit
    // key.
    ASSERT_EQ(length, 276u);
    std::vector<BYTE> blob(length);
    ASSERT_TRUE(player_.exportKey(phone, key, PUBLICKEYBLOB, blob.data(), &length).ok);
    BLOBHEADER header;
    RSAPUBKEY rsa;
    // The headers are copied out with memcpy rather than cast, so their alignment inside the byte
    // vector does not matter.
    std::memcpy(&header, blob.data(), sizeof header);
    std::memcpy(&rsa, blob.data() + sizeof header, sizeof rsa);
    EXPECT_EQ(header.bType, PUBLICKEYBLOB);
    EXPECT_EQ(header.aiKeyAlg, CALG_RSA_KEYX);
    EXPECT_EQ(rsa.magic, 0x31415352u);
    EXPECT_EQ(rsa.bitlen, 2048u);
    EXPECT_EQ(rsa.pubexp, 65537u);
    // A private blob is refused as bad flags, and the other context's key handle as a bad key.
    EXPECT_EQ(player_.exportKey(phone, key, PRIVATEKEYBLOB, nullptr, &length).error, NTE_BAD_FLAGS);
    EXPECT_EQ(player_.exportKey(phone, lumora, PUBLICKEYBLOB, nullptr, &length).error, NTE_BAD_KEY);
    EXPECT_EQ(player_.exportKey(phone, key, PUBLICKEYBLOB, nullptr, nullptr).error, ERROR_INVALID_PARAMETER);
}

TEST_F(CspPlayer, TheSizeQueryOfASignatureNeedsNoApproval) {
    const HCRYPTPROV context = acquire(root_->lumoraKeyName);
    const HCRYPTHASH hash = hashOf(context, "documento");
    DWORD length = 0;
    // A null buffer asks only for the length, 256 bytes for a 2048-bit key.
    ASSERT_TRUE(player_.signHash(context, hash, AT_SIGNATURE, nullptr, &length).ok);
    EXPECT_EQ(length, 256u);
    // One byte short gives ERROR_MORE_DATA, with the needed length written back.
    length = 255;
    std::vector<BYTE> small(255);
    EXPECT_EQ(player_.signHash(context, hash, AT_SIGNATURE, small.data(), &length).error, ERROR_MORE_DATA);
    EXPECT_EQ(length, 256u);
    // Key specification 4 is refused as a bad algorithm.
    EXPECT_EQ(player_.signHash(context, hash, 4, nullptr, &length).error, NTE_BAD_ALGID);
    EXPECT_EQ(player_.signHash(context, hash, AT_SIGNATURE, nullptr, nullptr).error, ERROR_INVALID_PARAMETER);
    // No session was opened with the Lumora service, so none of these calls reached approval.
    EXPECT_TRUE(root_->sandbox().lumora().callsTo(zentrak::testing::LumoraEndpoint::Session).empty());
}

TEST_F(CspPlayer, APhoneSignatureOfAReadHashCoversThatHashAndIsHandedOutLittleEndian) {
    const HCRYPTPROV context = acquire(root_->phoneKeyName);
    const HCRYPTHASH hash = hashOf(context, "documento");
    CspOutcome outcome;
    // The hash value is read before signing, which finishes the hash; signing still works on it.
    const std::vector<unsigned char> value = player_.hashValue(context, hash, outcome);
    ASSERT_TRUE(outcome.ok);
    const std::vector<unsigned char> signature = player_.signature(context, hash, outcome);
    ASSERT_TRUE(outcome.ok) << std::hex << outcome.error;
    ASSERT_EQ(signature.size(), 256u);
    EXPECT_EQ(value, zentrak::testing::digestOf(EVP_sha256(), bytesOf("documento")));
    EXPECT_TRUE(zentrak::testing::verifiesPkcs1(phoneKey(), EVP_sha256(), value, reversed(signature)));
}

TEST_F(CspPlayer, TheRemoteSignaturesBytesAreReversed) {
    std::vector<unsigned char> remote(256);
    std::iota(remote.begin(), remote.end(), static_cast<unsigned char>(1));  // 01 02 ... FF 00
    // The fault replaces the service's "/isDone/" answer with a signedHash of those 256 known
    // bytes, so the returned signature can be compared byte for byte.
    root_->sandbox().tarvium().addFault(zentrak::testing::TarviumFault{
        "/isDone/", root_->sandbox().tarvium().envelope(R"({"status": "true", "hashArray": [{"status": "true",
            "signedHash": ")" + zentrak::testing::base64Encode(std::string(remote.begin(), remote.end())) +
                                                        R"("}]})")});
    const HCRYPTPROV context = acquire(root_->phoneKeyName);
    const HCRYPTHASH hash = hashOf(context, "documento");
    CspOutcome outcome;
    // The provider hands the remote signature back reversed.
    EXPECT_EQ(player_.signature(context, hash, outcome), reversed(remote));
    EXPECT_TRUE(outcome.ok);
    // Clearing the fault keeps later tests on the service's normal answers. It runs even if the
    // checks above failed, because they are non-fatal.
    root_->sandbox().tarvium().clearFaults();
}

TEST_F(CspPlayer, AFailedSignatureIsAnIncorrectPassword) {
    // The next "/push/" request answers 500. The failed signing comes back empty, with
    // NTE_INCORRECT_PASSWORD.
    root_->sandbox().tarvium().failNext("/push/", 500);
    const HCRYPTPROV context = acquire(root_->phoneKeyName);
    const HCRYPTHASH hash = hashOf(context, "documento");
    CspOutcome outcome;
    EXPECT_TRUE(player_.signature(context, hash, outcome).empty());
    EXPECT_EQ(outcome.error, NTE_INCORRECT_PASSWORD);
}

TEST_F(CspPlayer, ALumoraSignatureAsksForPinAndOneTimePasswordAndACancelledDialogIsAnIncorrectPassword) {
    const HCRYPTPROV context = acquire(root_->lumoraKeyName);
    const HCRYPTHASH hash = hashOf(context, "documento");
    CspOutcome outcome;
    {
        // This host is scripted to cancel and lives only in this block, so the second attempt runs
        // with a host of its own. A cancelled dialog reads as NTE_INCORRECT_PASSWORD.
        zentrak::testing::ScriptedDialogHost host("dialog 9\npress cancel\n");
        EXPECT_TRUE(player_.signature(context, hash, outcome).empty());
        EXPECT_EQ(outcome.error, NTE_INCORRECT_PASSWORD);
    }
    std::vector<unsigned char> signature;
    {
        // The root's script answers the dialogs, and the log holds exactly one "end 1" line.
        zentrak::testing::ScriptedDialogHost host(root_->pinDialogScript());
        signature = player_.signature(context, hash, outcome);
        ASSERT_TRUE(outcome.ok) << std::hex << outcome.error;
        EXPECT_EQ(host.logLines("end"), std::vector<std::string>{"end 1"});
    }
    EXPECT_TRUE(zentrak::testing::verifiesPkcs1(
        walletKey(), EVP_sha256(), zentrak::testing::digestOf(EVP_sha256(), bytesOf("documento")),
        reversed(signature)));
    // Expiring the sessions stops this approval from carrying over into later tests.
    root_->expireSessions();
}

TEST_F(CspPlayer, ALumoraKeyInPushModeSignsOnceThePhoneApproves) {
    setWalletMode(u"push");
    const HCRYPTPROV context = acquire(root_->lumoraKeyName);
    const HCRYPTHASH hash = hashOf(context, "documento");
    CspOutcome outcome;
    std::vector<unsigned char> signature;
    {
        zentrak::testing::ScriptedDialogHost host("dialog 10\n");  // the waiting dialog, left alone
        signature = player_.signature(context, hash, outcome);
        // The mode is reset right after signing and before any fatal assertion, so a failed check
        // does not leave push mode set for the tests that follow.
        setWalletMode(u"local");
        ASSERT_TRUE(outcome.ok) << std::hex << outcome.error;
        // No line starting with "dialog 9 " means that dialog never appeared in push mode.
        EXPECT_EQ(host.logLines("dialog 9 ").size(), 0u);
        EXPECT_EQ(host.logLines("end"), std::vector<std::string>{"end 2"});
    }
    // The last session the service recorded was opened in push mode.
    EXPECT_TRUE(root_->sandbox().lumora().sessions().back().push);
    EXPECT_TRUE(zentrak::testing::verifiesPkcs1(
        walletKey(), EVP_sha256(), zentrak::testing::digestOf(EVP_sha256(), bytesOf("documento")),
        reversed(signature)));
    root_->expireSessions();
}

TEST(CspWithoutInstallation, EveryAcquisitionFailsWithBadKeyset) {
    // An arbitrary name and the empty name both fail with NTE_BAD_KEYSET.
    SignedInRoot root(false);
    AdvapiPlayer player;
    HCRYPTPROV context = 0;
    for (const char* container : {"qualquer", ""}) {
        const CspOutcome outcome = player.acquireContext(context, container);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, NTE_BAD_KEYSET);
    }
    // Handle 1 was never issued here, so hashing through it is refused as a bad provider.
    EXPECT_EQ(player.createHash(1, CALG_SHA1, context).error, NTE_BAD_PROVIDER);
}

TEST(CspRefusals, WhatTheProviderDoesNotDoIsRefused) {
    // The entry points are taken from the loaded provider by name and called directly.
    SignedInRoot root(false);
    AdvapiPlayer player;
    BYTE random[4];
    // The last error is cleared first, so the code read afterwards can only come from the
    // provider.
    SetLastError(0);
    EXPECT_EQ(reinterpret_cast<CPGenRandomFn>(player.function("CPGenRandom"))(1, sizeof random, random),
              FALSE);
    EXPECT_EQ(GetLastError(), NTE_NOT_SUPPORTED);
    // The key is preset to 7 so that the check can see the refused derivation write 0 back.
    HCRYPTKEY key = 7;
    EXPECT_EQ(reinterpret_cast<CPDeriveKeyFn>(player.function("CPDeriveKey"))(1, CALG_SHA1, 1, 0, &key),
              FALSE);
    EXPECT_EQ(GetLastError(), NTE_NOT_SUPPORTED);
    EXPECT_EQ(key, 0u);
}

}  // namespace
}  // namespace zentrak::provider::test
