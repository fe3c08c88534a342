// The key storage provider as the CNG router drives it: the provider found through its CNG
// registration, its function table taken through GetKeyStorageInterface, signatures with the router's
// prompt protocol.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../support/ForkingHostRun.h"
#include "../support/WalletMode.h"
#include "SignedInRoot.h"
#include "platform/files.h"
#include "platform/winerror.h"
#include "zentrak/model/Paths.h"
#include "zentrak/model/Text.h"
#include "zentrak/provider/Log.h"
#include "zentrak/testing/RouterPlayer.h"
#include "zentrak/testing/ScriptedDialogHost.h"
#include "zentrak/testing/SignatureChecks.h"

namespace zentrak::provider::test {
namespace {

using zentrak::model::toWide;
using zentrak::testing::RouterPlayer;

// NTE codes are DWORD constants, while the table returns SECURITY_STATUS, a signed type. Casting
// first lets EXPECT_EQ compare values of one type.
SECURITY_STATUS status(DWORD code) {
    return static_cast<SECURITY_STATUS>(code);
}

// Where the router finds registered images: beside the built library.
std::string imageFolder() {
    // The folder is the path up to the last '/'. With no '/', rfind gives npos and substr returns
    // the whole path.
    const std::string library = ZENTRAK_PROVIDER_LIBRARY;
    return library.substr(0, library.rfind('/'));
}

class KspPlayer : public ::testing::Test {
protected:
    // One signed-in root serves the whole suite; each test gets its own router and provider
    // handle.
    static void SetUpTestSuite() { root_ = new SignedInRoot(); }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }

    // Every test starts with an open provider, and the ASSERT stops a test whose provider cannot
    // be opened.
    void SetUp() override { ASSERT_EQ(router_.openProvider(provider_), 0); }
    // Frees whatever provider_ holds at the end, including a provider a test reopened.
    void TearDown() override { router_.table().FreeProvider(provider_); }

    // Opens a key by its UTF-16 name. A failure is recorded, and the returned handle is then 0.
    NCRYPT_KEY_HANDLE open(const std::string& name) {
        NCRYPT_KEY_HANDLE key = 0;
        EXPECT_EQ(router_.openKey(provider_, toWide(name), key), 0);
        return key;
    }

    // SHA-256 of the text's bytes: the 32-byte input every signing call here passes.
    static std::vector<BYTE> digest(const std::string& data) {
        return zentrak::testing::digestOf(EVP_sha256(), std::vector<unsigned char>(data.begin(), data.end()));
    }

    // A PKCS#1 SHA-256 signature of hash by the sandbox wallet's key.
    static bool signedByTheWallet(const std::vector<BYTE>& hash, const std::vector<BYTE>& signature) {
        return zentrak::testing::verifiesPkcs1(root_->sandbox().user().keys.at(0).key.get(), EVP_sha256(),
                                               hash, signature);
    }

    static SignedInRoot* root_;
    // Built with the folder beside the built library, where the router looks for the registered
    // image.
    RouterPlayer router_{imageFolder()};
    NCRYPT_PROV_HANDLE provider_ = 0;
};

SignedInRoot* KspPlayer::root_ = nullptr;

TEST_F(KspPlayer, KeysOpenByTheirExactNameOneHandlePerOpening) {
    const NCRYPT_KEY_HANDLE first = open(root_->phoneKeyName);
    const NCRYPT_KEY_HANDLE second = open(root_->phoneKeyName);
    EXPECT_NE(first, 0u);
    // Unlike the CryptoAPI contexts, each opening of the same key gives a new handle.
    EXPECT_NE(first, second);
    NCRYPT_KEY_HANDLE key = 0;
    EXPECT_EQ(router_.openKey(provider_, u"no such key", key), status(NTE_BAD_KEYSET));
    // provider_ + 1000 is a handle that was never issued.
    EXPECT_EQ(router_.openKey(provider_ + 1000, toWide(root_->phoneKeyName), key),
              status(NTE_INVALID_HANDLE));
    // A null key name is refused as an invalid parameter.
    EXPECT_EQ(router_.table().OpenKey(provider_, &key, nullptr, 0, 0), status(NTE_INVALID_PARAMETER));
    EXPECT_EQ(router_.table().FreeKey(provider_, first), 0);
    // A freed handle is unknown, so a second free is refused.
    EXPECT_EQ(router_.table().FreeKey(provider_, first), status(NTE_INVALID_HANDLE));
}

TEST_F(KspPlayer, PropertiesDescribeTheKey) {
    const NCRYPT_KEY_HANDLE key = open(root_->lumoraKeyName);
    std::vector<BYTE> value;
    ASSERT_EQ(router_.keyProperty(provider_, key, u"Algorithm Group", value), 0);
    // 8 bytes: u"RSA" is three UTF-16 units plus the terminating NUL, two bytes each.
    ASSERT_EQ(value.size(), 8u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(value.data())), u"RSA");
    ASSERT_EQ(router_.keyProperty(provider_, key, u"Length", value), 0);
    DWORD bits = 0;
    ASSERT_EQ(value.size(), sizeof bits);
    std::memcpy(&bits, value.data(), sizeof bits);
    EXPECT_EQ(bits, 2048u);

    // Property names are taken up to 64 characters. At 65 the name is an invalid parameter, while
    // an unknown 64-character name is merely not supported.
    EXPECT_EQ(router_.keyProperty(provider_, key, std::u16string(65, u'x'), value),
              status(NTE_INVALID_PARAMETER));
    EXPECT_EQ(router_.keyProperty(provider_, key, std::u16string(64, u'x'), value),
              status(NTE_NOT_SUPPORTED));
    DWORD size = 0;
    // Four bytes are too few for the 8-byte group name, so the call answers NTE_BUFFER_TOO_SMALL.
    BYTE small[4];
    EXPECT_EQ(
        router_.table().GetKeyProperty(provider_, key, u"Algorithm Group", small, sizeof small, &size, 0),
        status(NTE_BUFFER_TOO_SMALL));
    // A null result-size pointer is refused.
    EXPECT_EQ(router_.table().GetKeyProperty(provider_, key, u"Length", nullptr, 0, nullptr, 0),
              status(NTE_INVALID_PARAMETER));
    // Setting a property is answered with status 0.
    EXPECT_EQ(router_.table().SetKeyProperty(provider_, key, u"Length", small, sizeof small, 0), 0);
}

TEST_F(KspPlayer, OnlyTheRsaPublicBlobIsExported) {
    const NCRYPT_KEY_HANDLE key = open(root_->phoneKeyName);
    std::vector<BYTE> blob;
    ASSERT_EQ(router_.exportKey(provider_, key, u"RSAPUBLICBLOB", blob), 0);
    // 283 bytes: a 24-byte BCRYPT_RSAKEY_BLOB header, a 3-byte public exponent (65537 fits in
    // three bytes) and a 256-byte modulus.
    ASSERT_EQ(blob.size(), 283u);
    BCRYPT_RSAKEY_BLOB header;
    std::memcpy(&header, blob.data(), sizeof header);
    EXPECT_EQ(header.Magic, BCRYPT_RSAPUBLIC_MAGIC);
    EXPECT_EQ(header.BitLength, 2048u);
    EXPECT_EQ(header.cbPublicExp, 3u);
    EXPECT_EQ(header.cbModulus, 256u);
    // Private blobs and the generic PUBLICBLOB type are not supported.
    for (const char16_t* type : {u"RSAPRIVATEBLOB", u"RSAFULLPRIVATEBLOB", u"PUBLICBLOB"}) {
        EXPECT_EQ(router_.exportKey(provider_, key, type, blob), status(NTE_NOT_SUPPORTED));
    }
}

TEST_F(KspPlayer, APhoneKeySignsWithoutAskingForAPrompt) {
    const NCRYPT_KEY_HANDLE key = open(root_->phoneKeyName);
    const std::vector<BYTE> hash = digest("documento");
    // Signs with PKCS#1 and SHA-256; the helper also reports whether the router had to prompt.
    const RouterPlayer::Signing signing = router_.signHash(provider_, key, u"SHA256", hash);
    ASSERT_EQ(signing.status, 0);
    EXPECT_FALSE(signing.prompted);
    // The signature is checked as returned, without the byte reversal the CryptoAPI provider
    // applies.
    EXPECT_TRUE(zentrak::testing::verifiesPkcs1(root_->sandbox().phone().keys.at(0).key.get(), EVP_sha256(),
                                                hash, signing.signature));
}

TEST_F(KspPlayer, ALumoraKeyAsksForAPromptThatASilentCallerCannotGive) {
    const NCRYPT_KEY_HANDLE key = open(root_->lumoraKeyName);
    const std::vector<BYTE> hash = digest("documento");
    DWORD size = 0;
    // input is a mutable copy because SignHash takes a non-const pointer to the hash.
    std::vector<BYTE> input = hash;
    // The size query needs no approval.
    ASSERT_EQ(router_.table().SignHash(provider_, key, nullptr, input.data(), 32, nullptr, 0, &size, 0), 0);
    // A null output buffer is only a size query: 256 bytes, answered without a prompt.
    EXPECT_EQ(size, 256u);
    const RouterPlayer::Signing silent =
        router_.signHash(provider_, key, u"SHA256", hash, NCRYPT_PAD_PKCS1_FLAG | NCRYPT_SILENT_FLAG);
    EXPECT_EQ(silent.status, status(NTE_SILENT_CONTEXT));
    EXPECT_FALSE(silent.prompted);
    EXPECT_TRUE(root_->sandbox().lumora().callsTo(zentrak::testing::LumoraEndpoint::Session).empty());

    // The buffer has the full 256 bytes, so the refusals below are never about size.
    std::vector<BYTE> signature(256);
    ASSERT_EQ(router_.table().SignHash(provider_, key, nullptr, input.data(), 32, signature.data(), 256,
                                       &size, NCRYPT_PAD_PKCS1_FLAG),
              status(NTE_INVALID_PARAMETER));  // PKCS#1 padding without its record
    // With the padding record the key has no token yet, so the call answers NTE_UI_REQUIRED and
    // the key waits for the router's prompt.
    BCRYPT_PKCS1_PADDING_INFO padding{u"SHA256"};
    ASSERT_EQ(router_.table().SignHash(provider_, key, &padding, input.data(), 32, signature.data(), 256,
                                       &size, NCRYPT_PAD_PKCS1_FLAG),
              status(NTE_UI_REQUIRED));
    // The router's prompt for another operation: refused, and the key no longer waits.
    EXPECT_EQ(router_.table().PromptUser(provider_, key, u"NCryptDecrypt", 0), status(NTE_NOT_SUPPORTED));
    EXPECT_EQ(router_.table().PromptUser(provider_, key, u"NCryptSignHash", 0), status(NTE_BAD_KEY_STATE));
}

TEST_F(KspPlayer, ALumoraKeySignsAfterTheRoutersPromptAndACancelledPromptIsTheUsers) {
    const NCRYPT_KEY_HANDLE key = open(root_->lumoraKeyName);
    const std::vector<BYTE> hash = digest("documento");
    {
        // A cancelled prompt reads as NTE_USER_CANCELLED here, where the CryptoAPI provider
        // reports NTE_INCORRECT_PASSWORD for the same dialog.
        zentrak::testing::ScriptedDialogHost host("dialog 9\npress cancel\n");
        const RouterPlayer::Signing cancelled = router_.signHash(provider_, key, u"SHA256", hash);
        EXPECT_TRUE(cancelled.prompted);
        EXPECT_EQ(cancelled.status, status(NTE_USER_CANCELLED));
    }
    zentrak::testing::ScriptedDialogHost host(root_->pinDialogScript());
    // firstStatus is the answer to the first SignHash. The helper then prompts and signs again,
    // ending with status 0.
    const RouterPlayer::Signing signing = router_.signHash(provider_, key, u"SHA256", hash);
    EXPECT_EQ(signing.firstStatus, status(NTE_UI_REQUIRED));
    EXPECT_TRUE(signing.prompted);
    ASSERT_EQ(signing.status, 0);
    EXPECT_TRUE(signedByTheWallet(hash, signing.signature));
    // The key keeps its token: no prompt for the next signature.
    EXPECT_FALSE(router_.signHash(provider_, key, u"SHA256", hash).prompted);
    // Expiring the sessions keeps the token from reaching later tests.
    root_->expireSessions();
}

TEST_F(KspPlayer, ALumoraKeyInPushModeSignsAfterTheRoutersPromptOnceThePhoneApproves) {
    setWalletMode(u"push");
    router_.table().FreeProvider(provider_);  // a provider holds the identity it was opened with
    ASSERT_EQ(router_.openProvider(provider_), 0);
    const NCRYPT_KEY_HANDLE key = open(root_->lumoraKeyName);
    const std::vector<BYTE> hash = digest("documento");
    zentrak::testing::ScriptedDialogHost host("dialog 10\n");  // the waiting dialog, left alone
    const RouterPlayer::Signing signing = router_.signHash(provider_, key, u"SHA256", hash);
    // Reset before any fatal assertion, so a failing check leaves local mode in place.
    setWalletMode(u"local");
    EXPECT_EQ(signing.firstStatus, status(NTE_UI_REQUIRED));
    EXPECT_TRUE(signing.prompted);
    ASSERT_EQ(signing.status, 0);
    // The log holds one "end 2" line and no other "end" line.
    EXPECT_EQ(host.logLines("end"), std::vector<std::string>{"end 2"});
    EXPECT_TRUE(root_->sandbox().lumora().sessions().back().push);
    EXPECT_TRUE(signedByTheWallet(hash, signing.signature));
    root_->expireSessions();
}

TEST_F(KspPlayer, AKeyWhoseSessionTheServiceRefusesAsksForANewPrompt) {
    const NCRYPT_KEY_HANDLE key = open(root_->lumoraKeyName);
    const std::vector<BYTE> hash = digest("documento");
    {
        zentrak::testing::ScriptedDialogHost host(root_->pinDialogScript());
        ASSERT_EQ(router_.signHash(provider_, key, u"SHA256", hash).status, 0);
    }
    // The service ends its sessions while the key still holds its token.
    root_->sandbox().lumora().endSessions();
    const RouterPlayer::Signing refused = router_.signHash(provider_, key, u"SHA256", hash);
    // The key still holds the token, so it signs without prompting, and the service's refusal
    // comes back as NTE_INCORRECT_PASSWORD.
    EXPECT_FALSE(refused.prompted);
    EXPECT_EQ(refused.status, status(NTE_INCORRECT_PASSWORD));

    zentrak::testing::ScriptedDialogHost host(root_->pinDialogScript());
    // After that refusal the key has dropped its token: the next signature starts with
    // NTE_UI_REQUIRED and prompts again.
    const RouterPlayer::Signing again = router_.signHash(provider_, key, u"SHA256", hash);
    EXPECT_EQ(again.firstStatus, status(NTE_UI_REQUIRED));
    EXPECT_TRUE(again.prompted);
    ASSERT_EQ(again.status, 0);
    EXPECT_TRUE(signedByTheWallet(hash, again.signature));
    root_->expireSessions();
}

TEST_F(KspPlayer, PromptsAreForTheKeyThatAskedForThem) {
    const NCRYPT_KEY_HANDLE waiting = open(root_->lumoraKeyName);
    const NCRYPT_KEY_HANDLE other = open(root_->lumoraKeyName);
    std::vector<BYTE> hash = digest("documento");
    std::vector<BYTE> signature(256);
    DWORD size = 0;
    BCRYPT_PKCS1_PADDING_INFO padding{u"SHA256"};
    // Only waiting enters the prompt state. other, opened on the same key name, never asked, so
    // its prompt is refused.
    ASSERT_EQ(router_.table().SignHash(provider_, waiting, &padding, hash.data(), 32, signature.data(), 256,
                                       &size, NCRYPT_PAD_PKCS1_FLAG),
              status(NTE_UI_REQUIRED));
    EXPECT_EQ(router_.table().PromptUser(provider_, other, u"NCryptSignHash", 0), status(NTE_BAD_KEY_STATE));

    // A second provider handle cannot reach keys opened through the first, whether to prompt or to
    // free them.
    NCRYPT_PROV_HANDLE second = 0;
    ASSERT_EQ(router_.openProvider(second), 0);
    EXPECT_EQ(router_.table().PromptUser(second, waiting, u"NCryptSignHash", 0), status(NTE_INVALID_HANDLE));
    EXPECT_EQ(router_.table().FreeKey(second, waiting), status(NTE_INVALID_HANDLE));
    // Freeing the key forgets its prompt.
    EXPECT_EQ(router_.table().FreeKey(provider_, waiting), 0);
    EXPECT_EQ(router_.table().PromptUser(provider_, waiting, u"NCryptSignHash", 0),
              status(NTE_INVALID_HANDLE));
    // Once freed, the second provider handle is unknown.
    EXPECT_EQ(router_.table().FreeProvider(second), 0);
    EXPECT_EQ(router_.table().FreeProvider(second), status(NTE_INVALID_HANDLE));
}

TEST_F(KspPlayer, PaddingTheRemoteSignersCannotMakeIsRefused) {
    const NCRYPT_KEY_HANDLE key = open(root_->phoneKeyName);
    // Counts the "/push/" calls first, so the check at the end sees whether a refused signing
    // reached the service.
    const size_t pushes = root_->sandbox().tarvium().callsTo("/push/").size();
    std::vector<BYTE> hash = digest("documento");
    std::vector<BYTE> signature(256);
    DWORD size = 0;
    // PSS with a 32-byte salt and signing with no padding are both refused, and no push request is
    // sent.
    BCRYPT_PSS_PADDING_INFO pss{u"SHA256", 32};
    EXPECT_EQ(router_.table().SignHash(provider_, key, &pss, hash.data(), 32, signature.data(), 256, &size,
                                       BCRYPT_PAD_PSS),
              status(NTE_NOT_SUPPORTED));
    EXPECT_EQ(router_.table().SignHash(provider_, key, nullptr, hash.data(), 32, signature.data(), 256, &size,
                                       BCRYPT_PAD_NONE),
              status(NTE_NOT_SUPPORTED));
    EXPECT_EQ(root_->sandbox().tarvium().callsTo("/push/").size(), pushes);
}

TEST_F(KspPlayer, FreeingTheProviderFreesItsKeys) {
    NCRYPT_PROV_HANDLE provider = 0;
    ASSERT_EQ(router_.openProvider(provider), 0);
    NCRYPT_KEY_HANDLE key = 0;
    ASSERT_EQ(router_.openKey(provider, toWide(root_->phoneKeyName), key), 0);
    // After the provider is freed, its key's handle is refused for properties and for freeing.
    ASSERT_EQ(router_.table().FreeProvider(provider), 0);
    std::vector<BYTE> value;
    EXPECT_EQ(router_.keyProperty(provider, key, u"Length", value), status(NTE_INVALID_HANDLE));
    EXPECT_EQ(router_.table().FreeKey(provider, key), status(NTE_INVALID_HANDLE));
}

TEST_F(KspPlayer, AHostThatForksSignsInBothProcessesAtOnce) {
    // The host signs, approving the wallet's key once through the router's prompt; then, three times, it
    // forks and child and parent sign at the same moment, the child with handles of its own.
    zentrak::testing::ScriptedDialogHost host(root_->pinDialogScript());
    // The arguments pass the "ksp" mode, the image folder, the three rounds and both key names.
    const HostRun run =
        runForkingHost({"ksp", imageFolder(), "3", root_->phoneKeyName, root_->lumoraKeyName});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    // Only one dialog ran for the whole run, the children included.
    EXPECT_EQ(host.logLines("dialog").size(), 1u);
    // Six lines each: three rounds, two keys.
    EXPECT_EQ(run.of("child").size(), 6u) << run.output;
    EXPECT_EQ(run.of("parent").size(), 6u) << run.output;
    // Indexed by signature.key: 0 is the phone's key, 1 the wallet's.
    EVP_PKEY* const signers[] = {root_->sandbox().phone().keys.at(0).key.get(),
                                 root_->sandbox().user().keys.at(0).key.get()};
    for (const HostSignature& signature : run.signatures) {
        SCOPED_TRACE(signature.data() + " with key " + std::to_string(signature.key));
        ASSERT_EQ(signature.status, 0);
        // Only the host's first signature with the wallet's key asks for the prompt.
        EXPECT_EQ(signature.prompted, signature.who == "before" && signature.key == 1);
        EXPECT_TRUE(zentrak::testing::verifiesPkcs1(signers[signature.key], EVP_sha256(),
                                                    digest(signature.data()), signature.signature));
    }
    for (int round = 1; round <= 3; ++round) {
        // In each round the child reports no connections left from the parent and gets
        // NTE_INVALID_HANDLE for the parent's key handle.
        EXPECT_EQ(run.childViews.at(std::to_string(round) + " inherited-connections-left"), "0");
        EXPECT_EQ(run.childViews.at(std::to_string(round) + " parent-key"),
                  std::to_string(status(NTE_INVALID_HANDLE)));
    }
    root_->expireSessions();
}

TEST_F(KspPlayer, AForkDuringTheProvidersFirstCallsLeavesTheChildNothingHalfDone) {
    SKIP_FORKS_BESIDE_ALLOCATING_THREADS();
    // Fresh hosts: two threads open the provider and the phone's key and sign, while the host forks at a
    // random moment of their first calls; the child signs with handles of its own.
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // Each host forks after 0 to 50000 microseconds, the delay passed as the last argument.
    std::uniform_int_distribution<int> delays(0, 50000);
    for (int host = 0; host < 10; ++host) {
        const std::string delay = std::to_string(delays(random));
        SCOPED_TRACE("host " + std::to_string(host) + " of seed " + std::to_string(seed) + ", forks after " +
                     delay + " us");
        const HostRun run =
            runForkingHost({"first-calls", "ksp", imageFolder(), root_->phoneKeyName, "2", "1", delay});
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        // Both threads and the child must each report their signature before the signatures are
        // checked.
        ASSERT_EQ(run.of("thread").size(), 2u) << run.output;
        ASSERT_EQ(run.of("child").size(), 1u) << run.output;
        for (const HostSignature& signature : run.signatures) {
            SCOPED_TRACE(signature.data());
            EXPECT_EQ(signature.status, 0);
            // Every signature, from the threads or the child, must verify under the phone's key.
            EXPECT_TRUE(zentrak::testing::verifiesPkcs1(root_->sandbox().phone().keys.at(0).key.get(), EVP_sha256(),
                                                        digest(signature.data()), signature.signature));
        }
    }
}

TEST(KspRefusals, TheTablesOtherEntriesAreRefusedUnlessAnIdentityLoads) {
    SignedInRoot root(false);
    RouterPlayer router(imageFolder());
    // The function table announces version 2.0.
    EXPECT_EQ(router.table().Version.MajorVersion, 2);
    EXPECT_EQ(router.table().Version.MinorVersion, 0);
    // Enumerating keys and freeing buffers are not supported. Opening a provider with a null out
    // pointer is an invalid parameter.
    EXPECT_EQ(router.table().EnumKeys(1, nullptr, nullptr, nullptr, 0), status(NTE_NOT_SUPPORTED));
    EXPECT_EQ(router.table().FreeBuffer(nullptr), status(NTE_NOT_SUPPORTED));
    EXPECT_EQ(router.table().OpenProvider(nullptr, nullptr, 0), status(NTE_INVALID_PARAMETER));

    // No identity file, then one that is not an identity: no provider handle, a line in the log.
    NCRYPT_PROV_HANDLE provider = 0;
    // With no identity file, opening the provider fails with NTE_BAD_KEYSET.
    EXPECT_EQ(router.openProvider(provider), status(NTE_BAD_KEYSET));
    const std::string identityPath = zentrak::model::identityFilePath();
    // The folder is created first, then a file that is not XML is written where the identity
    // belongs.
    platform::makeFolders(identityPath.substr(0, identityPath.rfind('/')), 0700);
    platform::writeFileAtomically(identityPath, "isto não é XML", 0600);
    // The unreadable identity also gives NTE_BAD_KEYSET, and the exception is written to the log.
    EXPECT_EQ(router.openProvider(provider), status(NTE_BAD_KEYSET));
    // A missing log reads as empty, so the check fails with the empty text printed.
    const std::string log = platform::readFile(logFilePath()).value_or("");
    // The expected line is matched as raw 8-bit bytes.
    EXPECT_NE(log.find("ZentrakCSPOpenStorageProvider *** Exce\xE7\xE3o:  "), std::string::npos) << log;
}

}  // namespace
}  // namespace zentrak::provider::test
