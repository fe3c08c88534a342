/*
 * Tests the repository's private-key operations against keys kept as files under the temporary
 * root: CNG keys as keys/cng/<hex name>.pem and CryptoAPI containers as folders under keys/capi.
 * It covers creating and reusing named keys, signing and decrypting with results checked by
 * OpenSSL, ownership of the key handle, error reports that name the failed call, and the
 * process-wide transfer password. linkToCngKey writes the key-provider record that leads from a
 * certificate in MY to its CNG key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "SystemRepositoryTestSupport.h"
#include "varn/signer/CapiError.h"
#include "varn/signer/Exceptions.h"
#include "varn/signer/PfxTransferPassword.h"
#include "varn/signer/WindowsPrivateKeyRef.h"

namespace {

using namespace sysrepotest;
using namespace varn::signer;
namespace fs = std::filesystem;

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes, so its contents before and after an attempt can be
    // compared byte for byte.
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class WindowsKeysTest : public ::testing::Test {
protected:
    zt::TempRoot root;
    Hierarchy hierarchy;
    SystemRepository repository;

    // The key name appears in the path as hexOf of the name, both for the CNG file and for the
    // CryptoAPI folder.
    std::string cngFile(const std::string& name) { return root / ("keys/cng/" + hexOf(name) + ".pem"); }
    std::string capiFolder(const std::string& name) { return root / ("keys/capi/" + hexOf(name)); }

    // A certificate of the CNG key, in "MY" with the record that names the key.
    Certificate linkToCngKey(const std::u16string& keyName, const PublicKey& publicKey) {
        EVP_PKEY* key = publicKey.toEvpKey();
        // Serial 31 and the given public key make a certificate whose key is this CNG key.
        const Certificate certificate = hierarchy.leaf(31, "Cng Holder", key);
        EVP_PKEY_free(key);
        put(u"MY", certificate);
        HCERTSTORE my = CertOpenSystemStoreW(0, u"MY");
        PCCERT_CONTEXT context = nullptr;
        // The record is written to every entry in MY, which in these tests holds only this
        // certificate.
        while ((context = CertEnumCertificatesInStore(my, context)) != nullptr) {
            std::u16string container = keyName, provider = MS_KEY_STORAGE_PROVIDER;
            // The provider is the CNG key storage provider with provType 0. container and provider
            // are locals that stay alive until the property has been set.
            CRYPT_KEY_PROV_INFO info{container.data(), provider.data(), 0, 0, 0, nullptr, 0};
            CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
        }
        CertCloseStore(my, 0);
        return certificate;
    }
};

TEST_F(WindowsKeysTest, InstallationKeyIsPersistedAndExportsItsPublicKey) {
    const PublicKey created = repository.createKey(u"Zentrak.0f3c", 2048);
    // A 2048-bit key has a 256-byte modulus, and the exponent bytes 01 00 01 are 65537.
    EXPECT_EQ(created.modulus.size(), 256u);
    EXPECT_EQ(created.exponent, (Bytes{0x01, 0x00, 0x01}));
    EXPECT_TRUE(fs::exists(cngFile("Zentrak.0f3c")));
    // A separate repository finds the same public key, so the key was persisted rather than held
    // in memory.
    SystemRepository other;
    EXPECT_EQ(other.publicKey(u"Zentrak.0f3c"), created);
}

TEST_F(WindowsKeysTest, AnExistingKeyNameFailsAndLeavesTheKeyUnchanged) {
    repository.createKey(u"Zentrak.once", 1024);
    const std::string before = contentOf(cngFile("Zentrak.once"));
    try {
        repository.createKey(u"Zentrak.once", 1024);
        FAIL() << "the key was overwritten";
    } catch (const CapiException& e) {
        // The message ends with the failing call's name in parentheses.
        EXPECT_TRUE(endsWith(e.what(), "(NCryptCreatePersistedKey)")) << e.what();
    }
    // The key file is byte for byte what it was before the failed attempt.
    EXPECT_EQ(contentOf(cngFile("Zentrak.once")), before);
}

TEST_F(WindowsKeysTest, ARefusedKeySizeIsNotReplacedByAnother) {
    // 1000 bits is refused and no other size is tried in its place, so no key file appears and a
    // later lookup fails.
    EXPECT_THROW(repository.createKey(u"Zentrak.odd", 1000), CapiException);
    EXPECT_FALSE(fs::exists(cngFile("Zentrak.odd")));
    EXPECT_THROW(repository.publicKey(u"Zentrak.odd"), CapiException);
}

TEST_F(WindowsKeysTest, CngSignaturesVerifyWithOpenSsl) {
    const PublicKey publicKey = repository.createKey(u"Zentrak.signer", 1024);
    // signWithKey reaches the key by its name alone, with no certificate involved.
    const Bytes data = {'c', 'o', 'r', 'p', 'o'};
    EXPECT_TRUE(verifies(publicKey, EVP_sha256(), sha256(data),
                         repository.signWithKey(data, u"Zentrak.signer", "SHA256")));

    // The bare digest, without a DigestInfo.
    const Certificate certificate = linkToCngKey(u"Zentrak.signer", publicKey);
    const Bytes raw = {1, 2, 3, 4, 5, 6, 7, 8};
    // With an empty algorithm name the eight bytes are signed unchanged, which verifies checks
    // with a null md.
    EXPECT_TRUE(verifies(publicKey, nullptr, raw, repository.signHash(raw, certificate, "")));
    EXPECT_TRUE(
        verifies(publicKey, EVP_sha256(), sha256(data), repository.sign(data, certificate, "SHA256")));
}

TEST_F(WindowsKeysTest, KeyReferenceOwnsItsHandleAndReleasesItOnce) {
    const PublicKey publicKey = repository.createKey(u"Zentrak.owned", 1024);
    const Certificate certificate = linkToCngKey(u"Zentrak.owned", publicKey);
    // handle lives outside the inner scope, whose end destroys key and the reference it holds.
    NCRYPT_KEY_HANDLE handle = 0;
    {
        const Repository::Key key = repository.privateKey(certificate);
        const auto reference = std::dynamic_pointer_cast<WindowsPrivateKeyRef>(key);
        ASSERT_TRUE(reference);
        handle = reference->ncryptKey;
        ASSERT_NE(handle, 0u);
        // callerMustFree marks the reference as owning the handle it releases.
        EXPECT_TRUE(reference->callerMustFree);
        const Bytes hash(32, 0x42);
        EXPECT_TRUE(verifies(publicKey, EVP_sha256(), hash, repository.signHashWithKey("SHA256", hash, key)));
        // A second use works on the same, still open handle.
        EXPECT_TRUE(verifies(publicKey, EVP_sha256(), hash, repository.signHashWithKey("SHA256", hash, key)));
    }
    // Freeing the handle again must fail as invalid, which shows the reference already released
    // it.
    EXPECT_EQ(static_cast<DWORD>(NCryptFreeObject(handle)), NTE_INVALID_HANDLE)
        << "released once, when it went";
}

TEST_F(WindowsKeysTest, DecryptsWithTheCertificateKey) {
    const PublicKey publicKey = repository.createKey(u"Zentrak.decrypt", 1024);
    const Certificate certificate = linkToCngKey(u"Zentrak.decrypt", publicKey);
    const Bytes secret = {'s', 'e', 'g', 'r', 'e', 'd', 'o'};
    EVP_PKEY* key = publicKey.toEvpKey();
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_encrypt_init(context);
    // OpenSSL encrypts with PKCS#1 version 1.5 padding, which the repository's decryption must
    // remove.
    EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
    size_t length = 0;
    // The first call, with a null output, only reports the cipher length; the second call fills
    // the buffer.
    EVP_PKEY_encrypt(context, nullptr, &length, secret.data(), secret.size());
    Bytes cipher(length);
    EVP_PKEY_encrypt(context, cipher.data(), &length, secret.data(), secret.size());
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(key);
    EXPECT_EQ(repository.decrypt(cipher, certificate), secret);
}

TEST_F(WindowsKeysTest, CryptoApiSignaturesAreReversedIntoBigEndian) {
    const KeyPair pair = repository.generateKeyPair(u"Zentrak.capi", 1024);
    const Bytes data = {'d', 'a', 'd', 'o', 's'};
    // CryptoAPI produces signatures in little-endian order, so they must come back reversed for
    // OpenSSL to verify them.
    const Bytes signature = repository.signDataWithKey(data, pair.privateKey, "SHA256");
    // PKCS#1 version 1.5 signatures are deterministic, so signing the same data again yields the
    // same bytes.
    EXPECT_TRUE(verifies(pair.publicKey, EVP_sha256(), sha256(data), signature));
    // The reference keeps its container: it signs again.
    EXPECT_EQ(repository.signDataWithKey(data, pair.privateKey, "SHA256"), signature);
    try {
        // The lower-case name is not accepted on this path, and the failure is raised at
        // CryptCreateHash.
        repository.signDataWithKey(data, pair.privateKey, "sha256");
        FAIL() << "the CryptoAPI path takes the names in upper case only";
    } catch (const CapiException& e) {
        EXPECT_TRUE(endsWith(e.what(), "(CryptCreateHash)")) << e.what();
    }
}

TEST_F(WindowsKeysTest, GenerateKeyPairHonoursTheSizeAndRefusesAnExistingContainer) {
    const KeyPair pair = repository.generateKeyPair(u"Zentrak.pair", 1024);
    // 1024 bits gives a 128-byte modulus.
    EXPECT_EQ(pair.publicKey.modulus.size(), 128u);
    // The container keeps its signature key in this file inside the container's folder.
    const std::string key = capiFolder("Zentrak.pair") + "/signature.pem";
    const std::string before = contentOf(key);
    try {
        repository.generateKeyPair(u"Zentrak.pair", 1024);
        FAIL() << "generated over an existing container";
    } catch (const KeyPairGenerationException& e) {
        EXPECT_TRUE(endsWith(e.what(), "(CryptAcquireContext)")) << e.what();
    }
    // The failed attempt left the existing container's key unchanged.
    EXPECT_EQ(contentOf(key), before);

    // A size too small (100) and one too large (70000) are both refused with
    // KeyPairGenerationException.
    EXPECT_THROW(repository.generateKeyPair(u"Zentrak.tiny", 100), KeyPairGenerationException);
    EXPECT_FALSE(fs::exists(capiFolder("Zentrak.tiny"))) << "a failed generation leaves no container";
    EXPECT_THROW(repository.generateKeyPair(u"Zentrak.huge", 70000), KeyPairGenerationException);
}

TEST_F(WindowsKeysTest, FailureIsJudgedByTheCallNotByTheLastError) {
    const KeyPair pair = repository.generateKeyPair(u"Zentrak.capi-only", 1024);
    // The last error is cleared so that no code left by earlier calls can make the failure
    // visible.
    SetLastError(0);
    // A CryptoAPI key has no CNG handle: the signature fails even though nothing set the last error.
    try {
        repository.signHashWithKey("SHA256", Bytes(32, 1), pair.privateKey);
        FAIL() << "an empty signature passed as success";
    } catch (const SignatureException& e) {
        EXPECT_TRUE(endsWith(e.what(), "(NCryptSignHash)")) << e.what();
    }
    // A zero code still throws: calling throwCapiError reports a failure whatever the code.
    EXPECT_THROW(throwCapiError(0, "SomeCall"), CapiException);
    // The first argument lists tolerated codes, and a code in that list returns without throwing.
    EXPECT_NO_THROW(throwCapiError({CRYPT_E_EXISTS}, CRYPT_E_EXISTS, "SomeCall"));
    try {
        // A code outside the list throws with the system's text for that code, followed by the
        // call name in parentheses.
        throwCapiError({CRYPT_E_EXISTS}, CRYPT_E_NOT_FOUND, "CertFindCertificateInStore");
        FAIL();
    } catch (const CapiException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The object or property was not found. (CertFindCertificateInStore)");
    }
}

TEST_F(WindowsKeysTest, TransferPasswordIsARandomSettingOfTheProcess) {
    const std::u16string password = pfxTransferPassword();
    // The password is 32 characters, each an ASCII letter or digit.
    EXPECT_EQ(password.size(), 32u);
    EXPECT_TRUE(
        std::all_of(password.begin(), password.end(), [](char16_t c) { return c < 128 && std::isalnum(c); }));
    // Repeated calls return the same password, so it is generated once and then kept for the
    // process.
    EXPECT_EQ(pfxTransferPassword(), password);
    setPfxTransferPassword(u"outra senha");
    EXPECT_EQ(pfxTransferPassword(), u"outra senha");
    // The original password is put back so that later tests in the process see the generated one.
    setPfxTransferPassword(password);
}

}  // namespace
