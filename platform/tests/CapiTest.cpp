#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "StoreTestSupport.h"
#include "zentrak/testing/TempRoot.h"

namespace {

using namespace storetest;
namespace fs = std::filesystem;

class CapiTest : public ::testing::Test {
protected:
    zentrak::testing::TempRoot root;

    static std::vector<BYTE> exportBlob(HCRYPTKEY key) {
        DWORD size = 0;
        EXPECT_TRUE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size));
        std::vector<BYTE> blob(size);
        EXPECT_TRUE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &size));
        return blob;
    }

    static KeyPtr readBlob(const std::vector<BYTE>& blob) {
        const unsigned char* p = blob.data();
        return KeyPtr(b2i_PrivateKey(&p, static_cast<long>(blob.size())), EVP_PKEY_free);
    }

    static std::vector<BYTE> signData(HCRYPTPROV provider, ALG_ID algorithm, DWORD keySpec,
                                      const std::vector<BYTE>& data) {
        HCRYPTHASH hash = 0;
        EXPECT_TRUE(CryptCreateHash(provider, algorithm, 0, 0, &hash));
        EXPECT_TRUE(CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0));
        DWORD size = 0;
        EXPECT_TRUE(CryptSignHashW(hash, keySpec, nullptr, 0, nullptr, &size));
        std::vector<BYTE> signature(size);
        EXPECT_TRUE(CryptSignHashW(hash, keySpec, nullptr, 0, signature.data(), &size));
        EXPECT_TRUE(CryptDestroyHash(hash));
        return signature;
    }
};

TEST_F(CapiTest, NewKeysetRefusesAnExistingContainerAndOpenNeedsOne) {
    HCRYPTPROV provider = 0;
    SetLastError(0);
    EXPECT_FALSE(CryptAcquireContextW(&provider, u"pending", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    ASSERT_TRUE(
        CryptAcquireContextW(&provider, u"pending", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET));
    const std::string folder = root / ("keys/capi/" + hexOf({'p', 'e', 'n', 'd', 'i', 'n', 'g'}));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
    EXPECT_FALSE(CryptReleaseContext(provider, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_UID);

    EXPECT_FALSE(
        CryptAcquireContextW(&provider, u"pending", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), NTE_EXISTS);
    EXPECT_TRUE(CryptAcquireContextW(&provider, u"pending", nullptr, PROV_RSA_AES, 0));
    CryptReleaseContext(provider, 0);

    EXPECT_TRUE(
        CryptAcquireContextW(&provider, u"pending", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET));
    EXPECT_FALSE(fs::exists(folder));

    EXPECT_FALSE(CryptAcquireContextW(&provider, u"x", u"Zentrak Cryptographic Provider", PROV_RSA_AES,
                                      CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), NTE_KEYSET_NOT_DEF);
    EXPECT_FALSE(CryptAcquireContextW(&provider, u"x", MS_ENH_RSA_AES_PROV_W, 1, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NOT_DEF);
}

TEST_F(CapiTest, GeneratedKeyExportsAsAMicrosoftPrivateKeyBlob) {
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(
        CryptAcquireContextW(&provider, u"generated", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(
        CryptGenKey(provider, AT_SIGNATURE, 0x04000000 | CRYPT_USER_PROTECTED | CRYPT_EXPORTABLE, &key));
    DWORD size = 0;
    ASSERT_TRUE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size));
    DWORD small = size - 1;
    std::vector<BYTE> buffer(size);
    EXPECT_FALSE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, buffer.data(), &small));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(small, size);

    const std::vector<BYTE> blob = exportBlob(key);
    EXPECT_EQ(blob.size(), 8u + 12 + 128 * 2 + 64 * 5);
    EXPECT_EQ(blob[0], PRIVATEKEYBLOB);
    EXPECT_EQ(blob[1], 2);
    BLOBHEADER header;
    RSAPUBKEY rsa;
    std::memcpy(&header, blob.data(), sizeof header);
    std::memcpy(&rsa, blob.data() + 8, sizeof rsa);
    EXPECT_EQ(header.aiKeyAlg, CALG_RSA_SIGN);
    EXPECT_EQ(rsa.magic, 0x32415352u);
    EXPECT_EQ(rsa.bitlen, 1024u);
    EXPECT_EQ(rsa.pubexp, 65537u);

    // The blob is the key that the container holds.
    const KeyPtr fromBlob = readBlob(blob);
    ASSERT_TRUE(fromBlob);
    const std::string file =
        root / ("keys/capi/" + hexOf({'g', 'e', 'n', 'e', 'r', 'a', 't', 'e', 'd'}) + "/signature.pem");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(file);
    BIO* bio = BIO_new(BIO_s_mem());
    const std::string pem((std::istreambuf_iterator<char>(in)), {});
    BIO_write(bio, pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* stored = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EXPECT_EQ(EVP_PKEY_eq(stored, fromBlob.get()), 1);
    EVP_PKEY_free(stored);

    EXPECT_TRUE(CryptDestroyKey(key));
    EXPECT_FALSE(CryptDestroyKey(key));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
    CryptReleaseContext(provider, 0);
}

TEST_F(CapiTest, KeySizeFlagsAreHonouredOrRefused) {
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextW(&provider, u"sizes", nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    EXPECT_FALSE(CryptGenKey(provider, AT_SIGNATURE, (100u << 16) | CRYPT_EXPORTABLE, &key));
    EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
    EXPECT_FALSE(CryptGenKey(provider, CALG_SHA_256, CRYPT_EXPORTABLE, &key));
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    ASSERT_TRUE(CryptGenKey(provider, AT_KEYEXCHANGE, 0x03000000, &key));
    DWORD size = 0;
    EXPECT_FALSE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size));  // not exportable
    EXPECT_EQ(GetLastError(), NTE_BAD_KEY_STATE);
    CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
}

TEST_F(CapiTest, SignaturesAreLittleEndianPkcs1) {
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(
        CryptAcquireContextW(&provider, u"signing", MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(provider, AT_SIGNATURE, 0x04000000 | CRYPT_EXPORTABLE, &key));
    const KeyPtr publicKey = readBlob(exportBlob(key));
    CryptDestroyKey(key);

    const std::vector<BYTE> data = {'d', 'a', 'd', 'o', 's'};
    struct Case {
        ALG_ID algorithm;
        const EVP_MD* md;
    };
    for (const Case& c :
         {Case{CALG_SHA1, EVP_sha1()}, Case{CALG_SHA_256, EVP_sha256()}, Case{CALG_SHA_512, EVP_sha512()}}) {
        std::vector<BYTE> signature = signData(provider, c.algorithm, AT_SIGNATURE, data);
        EXPECT_FALSE(verifiesPkcs1(publicKey.get(), c.md, digestOf(c.md, data), signature));
        std::reverse(signature.begin(), signature.end());
        EXPECT_TRUE(verifiesPkcs1(publicKey.get(), c.md, digestOf(c.md, data), signature)) << c.algorithm;
    }

    // The container has no exchange key.
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash));
    DWORD size = 0;
    EXPECT_FALSE(CryptSignHashW(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), NTE_NO_KEY);
    CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
}

TEST_F(CapiTest, AHashTakesAValueAndIsThenFinished) {
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextW(&provider, u"value", nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(provider, AT_SIGNATURE, 0x04000000 | CRYPT_EXPORTABLE, &key));
    const KeyPtr publicKey = readBlob(exportBlob(key));
    CryptDestroyKey(key);

    HCRYPTHASH hash = 0;
    EXPECT_FALSE(CryptCreateHash(provider, 0x8003 /* MD5 */, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash));
    const std::vector<BYTE> value(32, 0x5A);
    ASSERT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, value.data(), 0));
    const BYTE more = 1;
    EXPECT_FALSE(CryptHashData(hash, &more, 1, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
    DWORD size = 0;
    ASSERT_TRUE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, nullptr, &size));
    std::vector<BYTE> signature(size);
    ASSERT_TRUE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, signature.data(), &size));
    std::reverse(signature.begin(), signature.end());
    EXPECT_TRUE(verifiesPkcs1(publicKey.get(), EVP_sha256(), value, signature));
    CryptDestroyHash(hash);
    EXPECT_FALSE(CryptDestroyHash(hash));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
    CryptReleaseContext(provider, 0);
}

TEST_F(CapiTest, CertificatePrivateKeyFollowsItsKeyProviderRecord) {
    const auto der = endEntity(1);
    PCCERT_CONTEXT context =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD keySpec = 0;
    BOOL mustFree = FALSE;
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(context, 0, nullptr, &handle, &keySpec, &mustFree));
    EXPECT_EQ(GetLastError(), CRYPT_E_NO_KEY_PROPERTY);

    // A CNG key.
    NCRYPT_PROV_HANDLE storage = 0;
    NCRYPT_KEY_HANDLE created = 0;
    ASSERT_EQ(NCryptOpenStorageProvider(&storage, MS_KEY_STORAGE_PROVIDER, 0), 0);
    ASSERT_EQ(NCryptCreatePersistedKey(storage, &created, NCRYPT_RSA_ALGORITHM, u"cng key", 0, 0), 0);
    const DWORD bits = 1024;
    NCryptSetProperty(created, NCRYPT_LENGTH_PROPERTY, reinterpret_cast<const BYTE*>(&bits), 4, 0);
    ASSERT_EQ(NCryptFinalizeKey(created, 0), 0);
    NCryptFreeObject(created);
    NCryptFreeObject(storage);
    std::u16string container = u"cng key", provider = MS_KEY_STORAGE_PROVIDER;
    CRYPT_KEY_PROV_INFO info{container.data(), provider.data(), 0, 0, 0, nullptr, 0};
    ASSERT_TRUE(CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(context, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr,
                                                  &handle, &keySpec, &mustFree));
    EXPECT_EQ(keySpec, CERT_NCRYPT_KEY_SPEC);
    EXPECT_TRUE(mustFree);
    EXPECT_EQ(NCryptFreeObject(handle), 0);
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(context, 0, nullptr, &handle, &keySpec, nullptr));
    EXPECT_EQ(GetLastError(), NTE_BAD_PROVIDER);

    // A CryptoAPI container.
    HCRYPTPROV made = 0;
    ASSERT_TRUE(CryptAcquireContextW(&made, u"capi key", nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET));
    CryptReleaseContext(made, 0);
    container = u"capi key";
    provider = MS_ENH_RSA_AES_PROV_W;
    info =
        CRYPT_KEY_PROV_INFO{container.data(), provider.data(), PROV_RSA_AES, 0, 0, nullptr, AT_KEYEXCHANGE};
    ASSERT_TRUE(CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(context, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr,
                                                   &handle, &keySpec, &mustFree));
    EXPECT_EQ(GetLastError(), NTE_BAD_PROVIDER);
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(context, 0, nullptr, &handle, &keySpec, nullptr));
    EXPECT_EQ(keySpec, AT_KEYEXCHANGE);
    EXPECT_TRUE(CryptReleaseContext(handle, 0));

    // A provider that is not here.
    provider = u"Zentrak Cryptographic Provider";
    info.pwszProvName = provider.data();
    ASSERT_TRUE(CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(context, 0, nullptr, &handle, &keySpec, nullptr));
    EXPECT_EQ(GetLastError(), NTE_KEYSET_NOT_DEF);
    CertFreeCertificateContext(context);
}

// A write interrupted by a crash leaves a temporary copy of a key in the container.
TEST_F(CapiTest, DeletingAContainerRemovesItWholeWithAnInterruptedWrite) {
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextW(&provider, u"stray", nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(provider, AT_SIGNATURE, 0x04000000, &key));
    CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
    const std::string folder = root / ("keys/capi/" + hexOf({'s', 't', 'r', 'a', 'y'}));
    zentrak::testing::writeTextFile(folder + "/exchange.pem.tmp-1.2.0badb00e.3",
                                    "-----BEGIN PRIVATE KEY-----");

    EXPECT_TRUE(CryptAcquireContextW(&provider, u"stray", nullptr, PROV_RSA_AES, CRYPT_DELETEKEYSET))
        << GetLastError();
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
