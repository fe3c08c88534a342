/*
 * Tests PFXImportCertStore on PKCS#12 archives that OpenSSL builds from the test's own key and
 * certificates. The fixture has a test authority issue an end-entity certificate for a fresh RSA
 * key. archive() packs the key, that certificate and a copy of the authority certificate into DER
 * bytes under a password and friendly name. import() passes those bytes to PFXImportCertStore. The
 * tests check the order of the imported certificates, the key-provider and friendly-name
 * properties, signing through CryptoAPI, and how wrong passwords, garbage bytes and a refused flag
 * fail.
 */
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>

#include <algorithm>
#include <filesystem>

#include "StoreTestSupport.h"
#include "zentrak/testing/TempRoot.h"

namespace {

using namespace storetest;
namespace fs = std::filesystem;

// Members are built in declaration order, so root exists before the authority, key and certificate
// are made, and it is destroyed after them.
class PfxImportTest : public ::testing::Test {
protected:
    zentrak::testing::TempRoot root;
    TestAuthority authority{"Pfx Test Root", 1024};
    KeyPtr key = generateRsaKey(1024);
    X509Ptr certificate;

    // Runs after every member initialiser, so the authority and key it uses already exist.
    PfxImportTest() {
        CertificateSpec spec;
        spec.subject = {{"CN", "Pfx Holder"}};
        spec.serial = {0x33};
        spec.extensions = {{"basicConstraints", "CA:FALSE"}};
        // The certificate carries the public half of key, so the private key packed beside it in
        // archive() matches it.
        certificate = authority.issue(spec, key.get());
    }

    // The stack owns a duplicate of the authority certificate, released with sk_X509_pop_free once
    // PKCS12_create has used it. The zero arguments leave the encryption algorithms, iteration
    // counts and key type to OpenSSL's defaults.
    std::vector<BYTE> archive(const char* password, const char* friendlyName = "Pfx Holder") {
        STACK_OF(X509)* authorities = sk_X509_new_null();
        sk_X509_push(authorities, X509_dup(authority.certificate().get()));
        PKCS12* p12 =
            PKCS12_create(password, friendlyName, key.get(), certificate.get(), authorities, 0, 0, 0, 0, 0);
        sk_X509_pop_free(authorities, X509_free);
        // The first i2d call only measures. The second writes into der and advances its pointer
        // argument, which is why a separate copy p of der.data() is passed.
        const int length = i2d_PKCS12(p12, nullptr);
        std::vector<BYTE> der(static_cast<size_t>(length));
        unsigned char* p = der.data();
        i2d_PKCS12(p12, &p);
        PKCS12_free(p12);
        return der;
    }

    // bytes is taken by value, so the blob points into a vector that outlives the call. On failure
    // the result is null and GetLastError carries the reason, as the refusal test checks.
    static HCERTSTORE import(std::vector<BYTE> bytes, const char16_t* password) {
        CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
        return PFXImportCertStore(&blob, password, CRYPT_EXPORTABLE);
    }
};

TEST_F(PfxImportTest, KeyCertificateComesLastWithAContainerAndItsName) {
    HCERTSTORE store = import(archive("s3nha"), u"s3nha");
    ASSERT_NE(store, nullptr) << GetLastError();

    std::vector<std::vector<BYTE>> certificates;
    PCCERT_CONTEXT context = nullptr;
    PCCERT_CONTEXT last = nullptr;
    // Each enumeration call frees the context passed in. last therefore keeps its own duplicate
    // and releases the previous one, so after the loop it holds the final certificate.
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        certificates.push_back(bytesOf(context));
        CertFreeCertificateContext(last);
        last = CertDuplicateCertificateContext(context);
    }
    // The authority certificate must come first and the key's certificate last.
    ASSERT_EQ(certificates.size(), 2u);
    EXPECT_EQ(certificates[0], toDer(authority.certificate().get()));
    EXPECT_EQ(certificates[1], toDer(certificate.get()));

    DWORD size = 0;
    // Two-call size query: the first call with a null buffer reports the byte size of the provider
    // record.
    ASSERT_TRUE(CertGetCertificateContextProperty(last, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    std::vector<BYTE> buffer(size);
    ASSERT_TRUE(CertGetCertificateContextProperty(last, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    EXPECT_EQ(std::u16string(info->pwszProvName), MS_ENH_RSA_AES_PROV_W);
    EXPECT_EQ(info->dwProvType, PROV_RSA_AES);
    EXPECT_EQ(info->dwKeySpec, AT_KEYEXCHANGE);
    const std::u16string container = info->pwszContainerName;
    // A container name of 38 characters beginning with a brace matches the text form of a braced
    // GUID (32 hex digits, 4 hyphens, 2 braces).
    EXPECT_EQ(container.size(), 38u);
    EXPECT_EQ(container.front(), u'{');

    size = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(last, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size));
    // size is in bytes and includes the terminator. Building from c_str() below drops that
    // trailing null before the comparison.
    std::u16string friendly(size / 2, u'\0');
    CertGetCertificateContextProperty(last, CERT_FRIENDLY_NAME_PROP_ID, friendly.data(), &size);
    EXPECT_EQ(std::u16string(friendly.c_str()), u"Pfx Holder");

    // The key signs through the container the record names, once the entry sits in "MY".
    HCERTSTORE my = CertOpenSystemStoreW(0, u"MY");
    PCCERT_CONTEXT stored = nullptr;
    // The store copy, not the imported context, is used to reach the private key.
    ASSERT_TRUE(CertAddCertificateContextToStore(my, last, CERT_STORE_ADD_NEWER, &stored));
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE provider = 0;
    DWORD keySpec = 0;
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(stored, 0, nullptr, &provider, &keySpec, nullptr));
    HCRYPTHASH hash = 0;
    const std::vector<BYTE> data = {1, 2, 3};
    ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash));
    ASSERT_TRUE(CryptHashData(hash, data.data(), 3, 0));
    size = 0;
    ASSERT_TRUE(CryptSignHashW(hash, keySpec, nullptr, 0, nullptr, &size));
    std::vector<BYTE> signature(size);
    ASSERT_TRUE(CryptSignHashW(hash, keySpec, nullptr, 0, signature.data(), &size));
    // CryptSignHash returns the signature little-endian. Reversing it gives the big-endian form
    // that the OpenSSL PKCS#1 check expects.
    std::reverse(signature.begin(), signature.end());
    EXPECT_TRUE(verifiesPkcs1(key.get(), EVP_sha256(), digestOf(EVP_sha256(), data), signature));
    CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
    CertFreeCertificateContext(stored);
    CertFreeCertificateContext(last);
    CertCloseStore(my, 0);
    CertCloseStore(store, 0);
}

// A wrong password must give ERROR_INVALID_PASSWORD and non-archive bytes ERROR_INVALID_DATA.
// Neither may leave key files behind.
TEST_F(PfxImportTest, WrongPasswordAndGarbageAreRefusedWithoutLeavingAContainer) {
    SetLastError(0);
    EXPECT_EQ(import(archive("certa"), u"errada"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PASSWORD);
    EXPECT_EQ(import({1, 2, 3, 4}, u""), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    // This holds when the key folder is either absent or empty.
    EXPECT_FALSE(fs::exists(root / "keys/capi") && !fs::is_empty(root / "keys/capi"));

    std::vector<BYTE> bytes = archive("x");
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
    // The flag named in the comment is refused with NTE_BAD_FLAGS instead of importing.
    EXPECT_EQ(PFXImportCertStore(&blob, u"x", 0x20 /* machine key set */), nullptr);
    EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
}

// Both password and friendly name are null when the archive is built, and the import also passes a
// null password. Both certificates must still arrive.
TEST_F(PfxImportTest, AnEmptyPasswordOpensAnArchiveMadeWithout) {
    HCERTSTORE store = import(archive(nullptr, nullptr), nullptr);
    ASSERT_NE(store, nullptr) << GetLastError();
    EXPECT_EQ(walk(store).size(), 2u);
    CertCloseStore(store, 0);
}

}  // namespace
