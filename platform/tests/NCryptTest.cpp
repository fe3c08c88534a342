#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "StoreTestSupport.h"
#include "zentrak/testing/TempRoot.h"

namespace {

using namespace storetest;
namespace fs = std::filesystem;

class NCryptTest : public ::testing::Test {
protected:
    zentrak::testing::TempRoot root;
    NCRYPT_PROV_HANDLE provider = 0;

    void SetUp() override { ASSERT_EQ(NCryptOpenStorageProvider(&provider, MS_KEY_STORAGE_PROVIDER, 0), 0); }
    void TearDown() override { NCryptFreeObject(provider); }

    SECURITY_STATUS create(const char16_t* name, DWORD bits, NCRYPT_KEY_HANDLE* key) {
        SECURITY_STATUS status = NCryptCreatePersistedKey(provider, key, NCRYPT_RSA_ALGORITHM, name, 0, 0);
        if (status != 0) return status;
        NCryptSetProperty(*key, NCRYPT_LENGTH_PROPERTY, reinterpret_cast<const BYTE*>(&bits), sizeof bits,
                          NCRYPT_PERSIST_FLAG);
        return NCryptFinalizeKey(*key, 0);
    }

    std::string keyFile(const std::string& utf8Name) {
        return root / ("keys/cng/" + hexOf(std::vector<BYTE>(utf8Name.begin(), utf8Name.end())) + ".pem");
    }

    std::vector<BYTE> publicBlob(NCRYPT_KEY_HANDLE key) {
        DWORD size = 0;
        EXPECT_EQ(NCryptExportKey(key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0), 0);
        std::vector<BYTE> blob(size);
        EXPECT_EQ(NCryptExportKey(key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, blob.data(), size, &size, 0), 0);
        return blob;
    }

    // The public key of a BCRYPT_RSAPUBLIC_BLOB as an OpenSSL key.
    static KeyPtr fromBlob(const std::vector<BYTE>& blob) {
        BCRYPT_RSAKEY_BLOB header;
        std::memcpy(&header, blob.data(), sizeof header);
        const BYTE* exponent = blob.data() + sizeof header;
        const BYTE* modulus = exponent + header.cbPublicExp;
        return publicKeyOf(std::vector<BYTE>(modulus, modulus + header.cbModulus),
                           std::vector<BYTE>(exponent, exponent + header.cbPublicExp));
    }

    static std::vector<BYTE> sign(NCRYPT_KEY_HANDLE key, const char16_t* algorithm,
                                  const std::vector<BYTE>& hash) {
        BCRYPT_PKCS1_PADDING_INFO padding{algorithm};
        DWORD size = 0;
        EXPECT_EQ(NCryptSignHash(key, &padding, hash.data(), static_cast<DWORD>(hash.size()), nullptr, 0,
                                 &size, NCRYPT_PAD_PKCS1_FLAG),
                  0);
        std::vector<BYTE> signature(size);
        EXPECT_EQ(NCryptSignHash(key, &padding, hash.data(), static_cast<DWORD>(hash.size()),
                                 signature.data(), size, &size, NCRYPT_PAD_PKCS1_FLAG),
                  0);
        signature.resize(size);
        return signature;
    }
};

TEST_F(NCryptTest, OnlyTheSoftwareProviderOpens) {
    NCRYPT_PROV_HANDLE other = 0;
    SetLastError(0);
    EXPECT_EQ(static_cast<DWORD>(NCryptOpenStorageProvider(&other, u"Zentrak Cryptographic Provider", 0)),
              NTE_BAD_PROVIDER);
    EXPECT_EQ(GetLastError(), NTE_BAD_PROVIDER);
    EXPECT_EQ(other, 0u);
}

TEST_F(NCryptTest, CreatedKeyIsAPrivateFileNamedByTheHexOfItsName) {
    NCRYPT_KEY_HANDLE key = 0;
    ASSERT_EQ(create(u"Zentrak./../é", 1024, &key), 0);
    const std::string file = keyFile("Zentrak./../é");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(root / "keys/cng").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_NE(zentrak::testing::filesBelow(root / "keys/cng").size(), 0u);
    EXPECT_EQ(NCryptFreeObject(key), 0);
    EXPECT_EQ(static_cast<DWORD>(NCryptFreeObject(key)), NTE_INVALID_HANDLE);
}

TEST_F(NCryptTest, AnExistingNameFailsAndLeavesTheKeyUnchanged) {
    NCRYPT_KEY_HANDLE key = 0;
    ASSERT_EQ(create(u"installation", 1024, &key), 0);
    NCryptFreeObject(key);
    const auto before = zentrak::testing::filesBelow(root / "keys/cng");
    const std::string file = keyFile("installation");
    std::ifstream in(file);
    const std::string original((std::istreambuf_iterator<char>(in)), {});

    NCRYPT_KEY_HANDLE second = 0;
    SetLastError(0);
    EXPECT_EQ(static_cast<DWORD>(
                  NCryptCreatePersistedKey(provider, &second, NCRYPT_RSA_ALGORITHM, u"installation", 0, 0)),
              NTE_EXISTS);
    EXPECT_EQ(GetLastError(), NTE_EXISTS);
    EXPECT_EQ(second, 0u);
    std::ifstream again(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), original);
}

TEST_F(NCryptTest, FinalizeRefusesANameTakenMeanwhile) {
    NCRYPT_KEY_HANDLE first = 0, second = 0;
    ASSERT_EQ(NCryptCreatePersistedKey(provider, &first, NCRYPT_RSA_ALGORITHM, u"race", 0, 0), 0);
    ASSERT_EQ(NCryptCreatePersistedKey(provider, &second, NCRYPT_RSA_ALGORITHM, u"race", 0, 0), 0);
    const DWORD bits = 1024;
    for (auto key : {first, second}) {
        NCryptSetProperty(key, NCRYPT_LENGTH_PROPERTY, reinterpret_cast<const BYTE*>(&bits), 4,
                          NCRYPT_PERSIST_FLAG);
    }
    EXPECT_EQ(NCryptFinalizeKey(first, 0), 0);
    EXPECT_EQ(static_cast<DWORD>(NCryptFinalizeKey(second, 0)), NTE_EXISTS);
    NCryptFreeObject(first);
    NCryptFreeObject(second);
}

TEST_F(NCryptTest, PublicBlobHoldsExponentThenModulusBigEndian) {
    NCRYPT_KEY_HANDLE key = 0;
    ASSERT_EQ(create(u"blob", 2048, &key), 0);
    DWORD size = 0;
    EXPECT_EQ(NCryptExportKey(key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0), 0);
    std::vector<BYTE> small(size - 1);
    EXPECT_EQ(static_cast<DWORD>(
                  NCryptExportKey(key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, small.data(), size - 1, &size, 0)),
              NTE_BUFFER_TOO_SMALL);
    const std::vector<BYTE> blob = publicBlob(key);
    BCRYPT_RSAKEY_BLOB header;
    std::memcpy(&header, blob.data(), sizeof header);
    EXPECT_EQ(header.Magic, BCRYPT_RSAPUBLIC_MAGIC);
    EXPECT_EQ(header.BitLength, 2048u);
    EXPECT_EQ(header.cbModulus, 256u);
    ASSERT_EQ(header.cbPublicExp, 3u);
    EXPECT_EQ(std::vector<BYTE>(blob.begin() + 24, blob.begin() + 27), (std::vector<BYTE>{1, 0, 1}));
    EXPECT_EQ(blob.size(), 24u + 3 + 256);
    SetLastError(0);
    EXPECT_EQ(static_cast<DWORD>(NCryptExportKey(key, 0, u"RSAPRIVATEBLOB", nullptr, nullptr, 0, &size, 0)),
              NTE_NOT_SUPPORTED);
    NCryptFreeObject(key);
}

TEST_F(NCryptTest, SignaturesVerifyWithOpenSsl) {
    NCRYPT_KEY_HANDLE key = 0;
    ASSERT_EQ(create(u"signer", 1024, &key), 0);
    NCryptFreeObject(key);
    ASSERT_EQ(NCryptOpenKey(provider, &key, u"signer", 0, 0), 0);
    const KeyPtr publicKey = fromBlob(publicBlob(key));
    const std::vector<BYTE> sha256(32, 0xAB), sha1(20, 0x11), raw = {1, 2, 3, 4, 5};
    EXPECT_TRUE(verifiesPkcs1(publicKey.get(), EVP_sha256(), sha256, sign(key, u"SHA256", sha256)));
    EXPECT_TRUE(verifiesPkcs1(publicKey.get(), EVP_sha1(), sha1, sign(key, u"sha1", sha1)));
    EXPECT_TRUE(verifiesPkcs1(publicKey.get(), nullptr, raw, sign(key, nullptr, raw)));

    // A digest of the wrong length for its hash is refused.
    BCRYPT_PKCS1_PADDING_INFO padding{u"SHA256"};
    DWORD size = 0;
    EXPECT_EQ(static_cast<DWORD>(
                  NCryptSignHash(key, &padding, sha1.data(), 20, nullptr, 0, &size, NCRYPT_PAD_PKCS1_FLAG)),
              NTE_INVALID_PARAMETER);
    NCryptFreeObject(key);
}

TEST_F(NCryptTest, DecryptsPkcs1) {
    NCRYPT_KEY_HANDLE key = 0;
    ASSERT_EQ(create(u"decrypter", 1024, &key), 0);
    const KeyPtr publicKey = fromBlob(publicBlob(key));
    const std::vector<BYTE> secret = {'s', 'e', 'g', 'r', 'e', 'd', 'o'};
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(publicKey.get(), nullptr);
    EVP_PKEY_encrypt_init(context);
    EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
    size_t length = 0;
    EVP_PKEY_encrypt(context, nullptr, &length, secret.data(), secret.size());
    std::vector<BYTE> cipher(length);
    EVP_PKEY_encrypt(context, cipher.data(), &length, secret.data(), secret.size());
    EVP_PKEY_CTX_free(context);

    DWORD size = 0;
    ASSERT_EQ(NCryptDecrypt(key, cipher.data(), static_cast<DWORD>(length), nullptr, nullptr, 0, &size,
                            NCRYPT_PAD_PKCS1_FLAG),
              0);
    std::vector<BYTE> plain(size);
    ASSERT_EQ(NCryptDecrypt(key, cipher.data(), static_cast<DWORD>(length), nullptr, plain.data(), size,
                            &size, NCRYPT_PAD_PKCS1_FLAG),
              0);
    plain.resize(size);
    EXPECT_EQ(plain, secret);
    NCryptFreeObject(key);
}

TEST_F(NCryptTest, AKeyWrittenByHandOpensAndAMissingOneIsABadKeyset) {
    const KeyPtr handMade = generateRsaKey(1024);
    zentrak::testing::writeTextFile(keyFile("by hand"), privateKeyPem(handMade.get()));
    NCRYPT_KEY_HANDLE key = 0;
    ASSERT_EQ(NCryptOpenKey(provider, &key, u"by hand", 0, 0), 0);
    const std::vector<BYTE> hash(32, 7);
    EXPECT_TRUE(verifiesPkcs1(handMade.get(), EVP_sha256(), hash, sign(key, u"SHA256", hash)));
    NCryptFreeObject(key);

    SetLastError(0);
    EXPECT_EQ(static_cast<DWORD>(NCryptOpenKey(provider, &key, u"nobody", 0, 0)), NTE_BAD_KEYSET);
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

TEST_F(NCryptTest, AnOpenedKeyIsKeptUntilItsFileIsDeletedOrReplaced) {
    const KeyPtr first = generateRsaKey(1024);
    const KeyPtr second = generateRsaKey(1024);
    const std::vector<BYTE> hash(32, 9);
    const auto signsWith = [&](EVP_PKEY* expected) {
        NCRYPT_KEY_HANDLE key = 0;
        const auto opened = static_cast<DWORD>(NCryptOpenKey(provider, &key, u"kept", 0, 0));
        if (opened != 0) return opened;
        const bool verified = verifiesPkcs1(expected, EVP_sha256(), hash, sign(key, u"SHA256", hash));
        NCryptFreeObject(key);
        return verified ? DWORD{0} : DWORD{NTE_BAD_SIGNATURE};
    };
    zentrak::testing::writeTextFile(keyFile("kept"), privateKeyPem(first.get()));
    EXPECT_EQ(signsWith(first.get()), 0u);
    EXPECT_EQ(signsWith(first.get()), 0u);

    fs::remove(keyFile("kept"));
    EXPECT_EQ(signsWith(first.get()), NTE_BAD_KEYSET);

    zentrak::testing::writeTextFile(keyFile("kept"), privateKeyPem(second.get()));
    EXPECT_EQ(signsWith(second.get()), 0u);
    // Replaced under the same name while kept: the next opening reads the new file.
    const std::string replacement = keyFile("kept") + ".new";
    zentrak::testing::writeTextFile(replacement, privateKeyPem(first.get()));
    fs::rename(replacement, keyFile("kept"));
    EXPECT_EQ(signsWith(first.get()), 0u);
}

TEST_F(NCryptTest, RefusesWhatIsNotOffered) {
    NCRYPT_KEY_HANDLE key = 0;
    EXPECT_EQ(static_cast<DWORD>(NCryptCreatePersistedKey(provider, &key, u"ECDSA_P256", u"ec", 0, 0)),
              NTE_NOT_SUPPORTED);
    EXPECT_EQ(
        static_cast<DWORD>(NCryptCreatePersistedKey(provider, &key, NCRYPT_RSA_ALGORITHM, u"m", 0, 0x20)),
        NTE_BAD_FLAGS);
    EXPECT_EQ(static_cast<DWORD>(NCryptCreatePersistedKey(provider, &key, NCRYPT_RSA_ALGORITHM,
                                                          std::u16string(101, u'x').c_str(), 0, 0)),
              NTE_INVALID_PARAMETER);
    ASSERT_EQ(NCryptCreatePersistedKey(provider, &key, NCRYPT_RSA_ALGORITHM, u"len", 0, 0), 0);
    const DWORD odd = 1000;
    EXPECT_EQ(static_cast<DWORD>(
                  NCryptSetProperty(key, NCRYPT_LENGTH_PROPERTY, reinterpret_cast<const BYTE*>(&odd), 4, 0)),
              NTE_INVALID_PARAMETER);
    DWORD size = 0;
    EXPECT_EQ(
        static_cast<DWORD>(NCryptExportKey(key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0)),
        NTE_BAD_KEY_STATE);  // not finalised
    NCryptFreeObject(key);
    EXPECT_FALSE(fs::exists(keyFile("len")));
}

}  // namespace
