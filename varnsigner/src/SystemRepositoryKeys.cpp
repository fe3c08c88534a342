// The key operations of SystemRepository: the installation key in CNG, the private keys of stored
// certificates, and key pairs generated in CryptoAPI containers.
#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "SystemRepositoryImpl.h"
#include "platform/capi.h"
#include "platform/lasterror.h"
#include "platform/ncrypt.h"
#include "platform/winerror.h"
#include "varn/signer/CapiError.h"
#include "varn/signer/Encoding.h"
#include "varn/signer/Exceptions.h"
#include "varn/signer/Text.h"
#include "varn/signer/WindowsPrivateKeyRef.h"

namespace varn::signer {

namespace {

// Size of the BCRYPT_RSAKEY_BLOB header, which precedes the exponent and modulus in an
// RSAPUBLICBLOB.
constexpr DWORD kRsaPublicBlobHeader = 24;

DWORD checkedSize(std::size_t size) {
    if (size > std::numeric_limits<DWORD>::max()) throw std::out_of_range("More than 4 GiB of data");
    return static_cast<DWORD>(size);
}

// Any nonzero SECURITY_STATUS becomes a CapiException naming functionName.
void check(SECURITY_STATUS status, const char* functionName) {
    if (status != 0) throwCapiError(static_cast<DWORD>(status), functionName);
}

// A CNG key handle freed when it goes out of scope.
class NcryptKey {
public:
    NcryptKey() = default;
    ~NcryptKey() {
        if (handle_ != 0) NCryptFreeObject(handle_);
    }
    NcryptKey(const NcryptKey&) = delete;
    NcryptKey& operator=(const NcryptKey&) = delete;
    // out() gives an NCrypt call the address to fill; the destructor frees whatever was filled, so
    // every early throw releases the key.
    NCRYPT_KEY_HANDLE* out() { return &handle_; }
    NCRYPT_KEY_HANDLE get() const { return handle_; }

private:
    NCRYPT_KEY_HANDLE handle_ = 0;
};

// Only keys made by this repository carry a WindowsPrivateKeyRef; any other key type raises
// invalid_argument.
std::shared_ptr<WindowsPrivateKeyRef> windowsKey(const Repository::Key& key) {
    auto reference = std::dynamic_pointer_cast<WindowsPrivateKeyRef>(key);
    if (!reference) throw std::invalid_argument("The key does not belong to the system repository");
    return reference;
}

// Names must match exactly, in upper case; any other name gives 0.
ALG_ID capiHashAlgorithm(const std::string& hashName) {
    if (hashName == "SHA1") return CALG_SHA1;
    if (hashName == "SHA256") return CALG_SHA_256;
    if (hashName == "SHA384") return CALG_SHA_384;
    if (hashName == "SHA512") return CALG_SHA_512;
    return 0;
}

// The public key of a CNG key, from its RSAPUBLICBLOB.
PublicKey exportPublicKey(NCRYPT_KEY_HANDLE key) {
    // The first call only reports the size; the second fills the blob and may report a smaller
    // size, to which the blob is then cut.
    DWORD size = 0;
    check(NCryptExportKey(key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0), "NCryptExportKey");
    std::vector<unsigned char> blob(size);
    check(NCryptExportKey(key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, blob.data(), size, &size, 0),
          "NCryptExportKey");
    blob.resize(std::min<size_t>(size, blob.size()));
    BCRYPT_RSAKEY_BLOB header{};
    // Checked before the copy and before the offsets below, which rely on the header's lengths.
    // Example: a 3-byte exponent and a 256-byte modulus put the exponent at bytes 24 to 27 and the
    // modulus at 27 to 283, so a blob shorter than 283 bytes raises.
    if (blob.size() < kRsaPublicBlobHeader) throwCapiError(NTE_BAD_DATA, "NCryptExportKey");
    std::memcpy(&header, blob.data(), sizeof header);
    const size_t exponentEnd = kRsaPublicBlobHeader + static_cast<size_t>(header.cbPublicExp);
    const size_t modulusEnd = exponentEnd + static_cast<size_t>(header.cbModulus);
    if (modulusEnd > blob.size()) throwCapiError(NTE_BAD_DATA, "NCryptExportKey");
    // PublicKey receives the modulus first, then the exponent.
    return PublicKey(
        std::vector<unsigned char>(blob.begin() + exponentEnd, blob.begin() + modulusEnd),
        std::vector<unsigned char>(blob.begin() + kRsaPublicBlobHeader, blob.begin() + exponentEnd));
}

// The OpenSSL key of an exportable CryptoAPI key, read from its PRIVATEKEYBLOB.
std::shared_ptr<EVP_PKEY> exportCapiKey(HCRYPTKEY key) {
    // Sized and filled in two calls as above; the Wipe guard cleanses the private key bytes on
    // every exit, throws included, and b2i_PrivateKey reads the CryptoAPI blob layout.
    DWORD size = 0;
    if (!CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size))
        throwCapiError(GetLastError(), "CryptExportKey");
    std::vector<unsigned char> blob(size);
    struct Wipe {
        std::vector<unsigned char>& bytes;
        ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    } wipe{blob};
    if (!CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &size)) {
        throwCapiError(GetLastError(), "CryptExportKey");
    }
    const unsigned char* p = blob.data();
    EVP_PKEY* evpKey = b2i_PrivateKey(&p, static_cast<long>(std::min<size_t>(size, blob.size())));
    if (!evpKey) throw std::runtime_error("Could not create EVP_PKEY structure");
    return std::shared_ptr<EVP_PKEY>(evpKey, EVP_PKEY_free);
}

}  // namespace

// ---- the installation key ----

PublicKey SystemRepository::createKey(const std::u16string& keyName, std::uint32_t bits) {
    // Creates a persisted RSA key named keyName in the storage provider, persists its properties,
    // finalizes it and returns its public part; on any raised step NcryptKey frees the handle on
    // the way out.
    const NCRYPT_PROV_HANDLE provider = impl_->openStorageProvider();
    NcryptKey key;
    check(NCryptCreatePersistedKey(provider, key.out(), NCRYPT_RSA_ALGORITHM, keyName.c_str(), 0, 0),
          "NCryptCreatePersistedKey");
    const std::u16string group = u"RSA";
    const DWORD exportPolicy = 0;
    NCryptSetProperty(key.get(), NCRYPT_ALGORITHM_GROUP_PROPERTY,
                      reinterpret_cast<const BYTE*>(group.c_str()),
                      static_cast<DWORD>((group.size() + 1) * sizeof(char16_t)), NCRYPT_PERSIST_FLAG);
    // A size the provider refuses must not become a key of another size.
    check(NCryptSetProperty(key.get(), NCRYPT_LENGTH_PROPERTY, reinterpret_cast<const BYTE*>(&bits),
                            sizeof bits, NCRYPT_PERSIST_FLAG),
          "NCryptSetProperty");
    check(NCryptSetProperty(key.get(), NCRYPT_EXPORT_POLICY_PROPERTY,
                            reinterpret_cast<const BYTE*>(&exportPolicy), sizeof exportPolicy,
                            NCRYPT_PERSIST_FLAG),
          "NCryptSetProperty");
    // Properties take effect only when set before this call.
    check(NCryptFinalizeKey(key.get(), 0), "NCryptFinalizeKey");
    return exportPublicKey(key.get());
}

// Opens an existing key by name; a missing key raises from NCryptOpenKey.
PublicKey SystemRepository::publicKey(const std::u16string& keyName) {
    const NCRYPT_PROV_HANDLE provider = impl_->openStorageProvider();
    NcryptKey key;
    check(NCryptOpenKey(provider, key.out(), keyName.c_str(), 0, 0), "NCryptOpenKey");
    return exportPublicKey(key.get());
}

SystemRepository::Bytes SystemRepository::signWithKey(const Bytes& data, const std::u16string& keyName,
                                                      const std::string& hashName) {
    // The data is hashed here first, so signHashWithKey signs a digest made with the same
    // hashName.
    const Bytes digest = digestByName(data.data(), data.size(), hashName);
    const NCRYPT_PROV_HANDLE provider = impl_->openStorageProvider();
    NCRYPT_KEY_HANDLE opened = 0;
    check(NCryptOpenKey(provider, &opened, keyName.c_str(), 0, 0), "NCryptOpenKey");
    // The reference owns the opened key and releases it when it goes.
    const auto key = std::make_shared<WindowsPrivateKeyRef>(opened, 0, 0, TRUE);
    return signHashWithKey(hashName, digest, key);
}

// ---- keys of stored certificates ----

Repository::Key SystemRepository::privateKey(const Certificate& certificate) {
    // A CNG handle is tried first; if that fails, the second call accepts a CryptoAPI provider and
    // yields its handle as cryptProvider with no CNG key.
    const Found found = impl_->findInStores(certificate.fingerprint(), u"");
    auto reference = std::make_shared<WindowsPrivateKeyRef>();
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD keySpec = 0;
    BOOL mustFree = FALSE;
    if (CryptAcquireCertificatePrivateKey(found.context, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &handle,
                                          &keySpec, &mustFree)) {
        reference->ncryptKey = handle;
        reference->keySpec = keySpec;
        reference->callerMustFree = mustFree;
        return reference;
    }
    // The failed first call may have written into handle, so it is reset before the second.
    handle = 0;
    if (!CryptAcquireCertificatePrivateKey(found.context, 0, nullptr, &handle, &keySpec, nullptr)) {
        throwCapiError(GetLastError(), "CryptAcquireCertificatePrivateKey");
    }
    reference->cryptProvider = handle;  // released by the reference
    reference->keySpec = keySpec;
    return reference;
}

SystemRepository::Bytes SystemRepository::signHashWithKey(const std::string& hashName, const Bytes& hash,
                                                          const Key& key) {
    // Works on the CNG handle only: the digest is signed with PKCS#1 padding naming hashName's
    // algorithm, so "SHA256" becomes u"SHA256", and an empty name passes no padding info.
    // windowsKey and checkedSize raise before the try, so their exceptions are not turned into
    // SignatureException.
    const auto reference = windowsKey(key);
    const DWORD length = checkedSize(hash.size());
    try {
        const std::u16string algorithm = toWide(hashName);
        BCRYPT_PKCS1_PADDING_INFO padding{algorithm.c_str()};
        void* paddingInfo = hashName.empty() ? nullptr : &padding;
        // The first NCryptSignHash call only reports the signature size; the second writes it, and
        // the vector is cut to the size reported.
        DWORD size = 0;
        check(NCryptSignHash(reference->ncryptKey, paddingInfo, hash.data(), length, nullptr, 0, &size,
                             NCRYPT_PAD_PKCS1_FLAG),
              "NCryptSignHash");
        Bytes signature(size);
        check(NCryptSignHash(reference->ncryptKey, paddingInfo, hash.data(), length, signature.data(), size,
                             &size, NCRYPT_PAD_PKCS1_FLAG),
              "NCryptSignHash");
        signature.resize(std::min<size_t>(size, signature.size()));
        return signature;
    } catch (const CapiException& e) {
        throw SignatureException(e.what());
    }
}

SystemRepository::Bytes SystemRepository::decryptWithKey(const Bytes& data, const Key& key) {
    // Decrypts PKCS#1-padded data with the CNG handle, using the same size query and fill;
    // CapiException becomes DecryptionException.
    const auto reference = windowsKey(key);
    const DWORD length = checkedSize(data.size());
    try {
        DWORD size = 0;
        check(NCryptDecrypt(reference->ncryptKey, data.data(), length, nullptr, nullptr, 0, &size,
                            NCRYPT_PAD_PKCS1_FLAG),
              "NCryptDecrypt");
        Bytes plain(size);
        check(NCryptDecrypt(reference->ncryptKey, data.data(), length, nullptr, plain.data(), size, &size,
                            NCRYPT_PAD_PKCS1_FLAG),
              "NCryptDecrypt");
        plain.resize(std::min<size_t>(size, plain.size()));
        return plain;
    } catch (const CapiException& e) {
        throw DecryptionException(e.what());
    }
}

SystemRepository::Bytes SystemRepository::signDataWithKey(const Bytes& data, const Key& key,
                                                          const std::string& hashName) {
    const auto reference = windowsKey(key);
    // A CNG key is signed by the base class; the rest of this method serves keys held in a
    // CryptoAPI provider.
    if (reference->ncryptKey != 0) return Repository::signDataWithKey(data, key, hashName);

    HCRYPTHASH hash = 0;
    // The hash is made in the key's own provider so that CryptSignHashW can sign with its keySpec
    // key.
    if (!CryptCreateHash(reference->cryptProvider, capiHashAlgorithm(hashName), 0, 0, &hash)) {
        throwCapiError(GetLastError(), "CryptCreateHash");
    }
    // The guard destroys the hash on any throw below; hash is cleared before the final destroy so
    // that destroy runs once and its failure raises.
    struct DestroyOnFailure {
        HCRYPTHASH& hash;
        ~DestroyOnFailure() {
            if (hash != 0) CryptDestroyHash(hash);
        }
    } guard{hash};
    if (!CryptHashData(hash, data.data(), checkedSize(data.size()), 0))
        throwCapiError(GetLastError(), "CryptHashData");
    DWORD size = 0;
    if (!CryptSignHashW(hash, reference->keySpec, nullptr, 0, nullptr, &size)) {
        throwCapiError(GetLastError(), "CryptSignHash");
    }
    Bytes signature(size);
    if (!CryptSignHashW(hash, reference->keySpec, nullptr, 0, signature.data(), &size)) {
        throwCapiError(GetLastError(), "CryptSignHash");
    }
    signature.resize(std::min<size_t>(size, signature.size()));
    std::reverse(signature.begin(), signature.end());  // CryptoAPI gives it little-endian
    const HCRYPTHASH finished = hash;
    hash = 0;
    if (!CryptDestroyHash(finished)) throwCapiError(GetLastError(), "CryptDestroyHash");
    // The container stays with the reference, which releases it once, when it goes.
    return signature;
}

// ---- key pairs whose certificate comes later ----

KeyPair SystemRepository::generateKeyPair(const std::u16string& keyName, std::uint32_t bits) {
    // Creates a new CryptoAPI container named keyName, generates an exportable signature key there
    // and exports it to OpenSSL. The reference takes over the container handle, and the exported
    // key is queued as a pending archive that addCertificate completes when an end-entity
    // certificate it accepts arrives. Any std::exception becomes KeyPairGenerationException, after
    // the handle is released and any container this call created is deleted.
    HCRYPTPROV provider = 0;
    bool created = false;
    try {
        // The size goes into the upper 16 bits of the flags, so 2048 << 16 is 0x08000000 and sizes
        // above 0xFFFF cannot be expressed; this is checked before any container exists.
        if (bits > 0xFFFF)
            throw std::invalid_argument("Key size not supported: " + std::to_string(bits) + " bits");
        // A new container only: generating over an existing one would destroy a key in use.
        if (!CryptAcquireContextW(&provider, keyName.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                  CRYPT_NEWKEYSET)) {
            throwCapiError(GetLastError(), "CryptAcquireContext");
        }
        // From here on, a failure deletes the container.
        created = true;
        HCRYPTKEY key = 0;
        if (!CryptGenKey(provider, AT_SIGNATURE, (bits << 16) | CRYPT_USER_PROTECTED | CRYPT_EXPORTABLE,
                         &key)) {
            throwCapiError(GetLastError(), "CryptGenKey");
        }
        std::shared_ptr<EVP_PKEY> evpKey;
        try {
            // If the export fails, the key handle is destroyed before the error goes on.
            evpKey = exportCapiKey(key);
        } catch (...) {
            CryptDestroyKey(key);
            throw;
        }
        // The container keeps the key.
        if (!CryptDestroyKey(key)) throwCapiError(GetLastError(), "CryptDestroyKey");
        const PublicKey publicKey(evpKey.get());
        auto reference = std::make_shared<WindowsPrivateKeyRef>(0, provider, AT_SIGNATURE, TRUE);
        provider = 0;  // the reference releases the container handle from now on
        impl_->pendingArchives.push_back(std::make_shared<ArchiveRepository>(evpKey));
        return KeyPair{publicKey, reference};
    } catch (const std::exception& e) {
        if (provider != 0) CryptReleaseContext(provider, 0);
        if (created) {
            // Leave no empty container behind, so that the name can be used again.
            HCRYPTPROV removed = 0;
            // CRYPT_DELETEKEYSET removes the container; its result is ignored so that the original
            // error is the one reported.
            CryptAcquireContextW(&removed, keyName.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                 CRYPT_DELETEKEYSET);
        }
        throw KeyPairGenerationException(e.what());
    }
}

}  // namespace varn::signer
