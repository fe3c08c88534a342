/*
 * Emulates a subset of the CryptoAPI key and hash calls on top of OpenSSL. Each key container is a
 * folder under keys::capiFolder() holding one PEM file per key spec. Provider, key and hash
 * handles are numbers from keys::newHandle(), mapped to shared objects under one process-wide
 * mutex. A key or hash holds a shared pointer to its container, so it stays usable after the
 * provider handle is released. CryptGenKey writes each new key to the container's file, and
 * CryptSignHashW reads the key back from that file on every call rather than from a key handle.
 */
#include "platform/capi.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "apiguard.h"
#include "certstore_internal.h"
#include "keyfiles.h"
#include "platform/files.h"
#include "platform/forksafe.h"
#include "platform/text.h"

namespace {

using namespace platform;
using keys::EvpKey;

// Names the folder of one key container; keys and hashes made through a provider handle share the
// provider's instance.
struct Container {
    std::string folder;
};

// A key made by CryptGenKey. The key stays in memory for CryptExportKey, while signing reads the
// copy written to the container folder.
struct KeyObject {
    std::shared_ptr<Container> container;
    // AT_SIGNATURE or AT_KEYEXCHANGE; picks the key file and the algorithm id of an exported blob.
    DWORD keySpec = 0;
    EvpKey key;
    // Set from CRYPT_EXPORTABLE at generation; CryptExportKey refuses the key without it.
    bool exportable = false;
};

// An incremental digest. Its own mutex guards digest, value and finished, so several threads can
// share one hash handle while the registry lock is held only briefly.
struct HashObject {
    std::mutex mutex;
    std::shared_ptr<Container> container;
    // One of the four digests digestOf maps; it also tells signPkcs1 which algorithm the value
    // comes from.
    const EVP_MD* md = nullptr;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest{nullptr, EVP_MD_CTX_free};
    // The final digest, filled either by CryptSetHashParam or by the first CryptSignHashW that
    // writes a signature.
    std::vector<BYTE> value;
    // Once true, CryptHashData refuses more data and later signatures reuse value.
    bool finished = false;
};

// All live handles of the process in three maps, guarded by one mutex that lookup, add and remove
// share.
struct Objects {
    std::mutex mutex;
    std::unordered_map<HCRYPTPROV, std::shared_ptr<Container>> providers;
    std::unordered_map<HCRYPTKEY, std::shared_ptr<KeyObject>> keys;
    std::unordered_map<HCRYPTHASH, std::shared_ptr<HashObject>> hashes;
};

// Handles are the process's own: a child made by fork() starts without any.
Objects& objects() {
    // Allocated once and never deleted, so it is not destroyed during static destruction.
    static auto* instance = new PerProcess<Objects>;
    return instance->get();
}

// Returns a copy of the shared pointer, so the object outlives the lock even if another thread
// removes the handle meanwhile; an unknown handle gives nullptr.
template <typename Map>
typename Map::mapped_type lookup(Map& map, ULONG_PTR handle) {
    std::lock_guard<std::mutex> lock(objects().mutex);
    const auto it = map.find(handle);
    return it == map.end() ? nullptr : it->second;
}

// The new handle is drawn from keys::newHandle() before the lock is taken; the object becomes
// reachable only once it is emplaced.
template <typename Map>
ULONG_PTR add(Map& map, typename Map::mapped_type object) {
    const ULONG_PTR handle = keys::newHandle();
    std::lock_guard<std::mutex> lock(objects().mutex);
    map.emplace(handle, std::move(object));
    return handle;
}

// True only when the handle was present, so releasing the same handle twice fails the second time.
template <typename Map>
bool remove(Map& map, ULONG_PTR handle) {
    std::lock_guard<std::mutex> lock(objects().mutex);
    return map.erase(handle) != 0;
}

// Any spec other than AT_SIGNATURE maps to exchange.pem.
const char* keyFileName(DWORD keySpec) {
    return keySpec == AT_SIGNATURE ? "signature.pem" : "exchange.pem";
}

// Expects a name already encoded by keys::encodedName, which is how the public calls turn
// container names into folder names.
std::string containerFolder(const std::string& encodedName) {
    return keys::capiFolder() + "/" + encodedName;
}

// False both when nothing is there and when the path is not a folder.
bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The key files and what is left of interrupted writes of them.
void removeFolderWithKeys(const std::string& folder) {
    // Missing files are ignored here; anything that cannot be removed makes the rmdir below fail.
    for (const char* name : {"signature.pem", "exchange.pem"}) ::unlink((folder + "/" + name).c_str());
    removeFilesIn(folder, isTemporaryName);
    // A folder that is already gone counts as removed; any other failure, such as a folder that is
    // still not empty, throws std::system_error.
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) {
        throw std::system_error(errno, std::generic_category(), "cannot remove " + folder);
    }
}

// Stores the key as PKCS#8 PEM with mode 0600 under the file name of its spec, through
// writeFileAtomically.
void writeKey(const Container& container, DWORD keySpec, EVP_PKEY* key) {
    writeFileAtomically(container.folder + "/" + keyFileName(keySpec), keys::pkcs8Pem(key), 0600);
}

// Maps the four supported CryptoAPI hash ids to OpenSSL digests; any other id gives nullptr, which
// CryptCreateHash rejects with NTE_BAD_ALGID.
const EVP_MD* digestOf(ALG_ID algorithm) {
    switch (algorithm) {
        case CALG_SHA1:
            return EVP_sha1();
        case CALG_SHA_256:
            return EVP_sha256();
        case CALG_SHA_384:
            return EVP_sha384();
        case CALG_SHA_512:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

// Writes a number little-endian into a field of the given width.
void appendLittleEndian(std::vector<BYTE>& blob, EVP_PKEY* key, const char* parameter, size_t width) {
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, parameter, &number) != 1) throw std::bad_alloc();
    const size_t offset = blob.size();
    // The field is added first, so the number lands right after what the blob already holds.
    blob.resize(offset + width);
    // The number is zero-padded at its high end to width bytes; BN_bn2lebinpad returns -1 when the
    // number needs more than width bytes, and that is raised as std::bad_alloc.
    const int written = BN_bn2lebinpad(number, blob.data() + offset, static_cast<int>(width));
    BN_free(number);
    if (written < 0) throw std::bad_alloc();
}

// The Microsoft PRIVATEKEYBLOB of an RSA key.
std::vector<BYTE> privateKeyBlob(EVP_PKEY* key, DWORD keySpec) {
    // Field widths follow the key size. A 2048-bit key gives full = 256 bytes for the modulus and
    // private exponent and half = 128 bytes for each of the five CRT values, which makes 256 + 5 ×
    // 128 + 256 = 1152 bytes after the two headers. Rounding up keeps odd sizes whole: 2049 bits
    // give 257 and 129.
    const auto bits = static_cast<DWORD>(EVP_PKEY_get_bits(key));
    const size_t full = (bits + 7) / 8;
    const size_t half = (bits + 15) / 16;
    BIGNUM* exponent = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &exponent) != 1) throw std::bad_alloc();
    const BN_ULONG publicExponent = BN_get_word(exponent);
    // RSAPUBKEY holds the public exponent in a 32-bit word, so a wider exponent cannot be
    // exported; the width is checked on the BIGNUM because the word alone does not show it.
    const bool fits = BN_num_bits(exponent) <= 32;
    BN_free(exponent);
    if (!fits) throw std::invalid_argument("public exponent wider than 32 bits");

    // The algorithm id follows the key spec: CALG_RSA_SIGN for signature keys, CALG_RSA_KEYX
    // otherwise.
    const BLOBHEADER header{static_cast<BYTE>(PRIVATEKEYBLOB), CUR_BLOB_VERSION, 0,
                            keySpec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX};
    const RSAPUBKEY rsa{0x32415352, bits, static_cast<DWORD>(publicExponent)};
    // Both headers are copied byte for byte in front of the numbers. The numbers follow in the
    // order modulus, prime1, prime2, exponent1, exponent2, coefficient, private exponent.
    std::vector<BYTE> blob(sizeof header + sizeof rsa);
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, &rsa, sizeof rsa);
    appendLittleEndian(blob, key, OSSL_PKEY_PARAM_RSA_N, full);
    appendLittleEndian(blob, key, OSSL_PKEY_PARAM_RSA_FACTOR1, half);
    appendLittleEndian(blob, key, OSSL_PKEY_PARAM_RSA_FACTOR2, half);
    appendLittleEndian(blob, key, OSSL_PKEY_PARAM_RSA_EXPONENT1, half);
    appendLittleEndian(blob, key, OSSL_PKEY_PARAM_RSA_EXPONENT2, half);
    appendLittleEndian(blob, key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, half);
    appendLittleEndian(blob, key, OSSL_PKEY_PARAM_RSA_D, full);
    return blob;
}

// Copies a result of a two-call size query.
BOOL deliver(const std::vector<BYTE>& result, BYTE* output, DWORD* size) {
    // *size holds the caller's capacity on entry and the needed size on return, in every case.
    // Example: a 256-byte result with capacity 100 sets *size to 256 and fails with
    // ERROR_MORE_DATA, while a null output only sets *size and succeeds.
    const DWORD capacity = *size;
    *size = static_cast<DWORD>(result.size());
    if (!output) return TRUE;
    if (capacity < result.size()) return fail(ERROR_MORE_DATA, FALSE);
    std::memcpy(output, result.data(), result.size());
    return TRUE;
}

}  // namespace

namespace platform::keys {

// Creates a new container and stores one key in it. The folder must not exist yet (NTE_EXISTS). If
// writing the key throws, the folder and any partial files are removed before the exception goes
// on, so no empty container is left behind.
BOOL createContainerWithKey(const std::u16string& container, DWORD keySpec, EVP_PKEY* key) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        const auto name = encodedName(container);
        // A name that encodedName cannot encode is reported as a bad keyset parameter.
        if (!name) return fail(NTE_BAD_KEYSET_PARAM, FALSE);
        // Parent folders are made owner-only (0700) before the container folder itself.
        makeFolders(capiFolder(), 0700);
        const std::string folder = containerFolder(*name);
        if (::mkdir(folder.c_str(), 0700) != 0)
            return fail(errno == EEXIST ? NTE_EXISTS : errnoToWin32(errno), FALSE);
        try {
            writeKey(Container{folder}, keySpec, key);
        } catch (...) {
            removeFolderWithKeys(folder);
            throw;
        }
        return TRUE;
    });
}

// Best effort: errors while removing are swallowed, and a name that cannot be encoded is ignored.
void removeContainer(const std::u16string& container) {
    if (const auto name = encodedName(container)) {
        try {
            removeFolderWithKeys(containerFolder(*name));
        } catch (const std::exception&) {
            // nothing more to undo
        }
    }
}

}  // namespace platform::keys

BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!phProv) return fail(ERROR_INVALID_PARAMETER, FALSE);
        *phProv = 0;
        if (dwProvType != PROV_RSA_AES) return fail(NTE_PROV_TYPE_NOT_DEF, FALSE);
        if (szProvider && wideText(szProvider) != MS_ENH_RSA_AES_PROV_W)
            return fail(NTE_KEYSET_NOT_DEF, FALSE);
        // CRYPT_SILENT is accepted and has no effect. The remaining flags must be exactly one of:
        // no action, CRYPT_NEWKEYSET or CRYPT_DELETEKEYSET, so combining the two fails.
        const DWORD action = dwFlags & ~CRYPT_SILENT;
        if (action != 0 && action != CRYPT_NEWKEYSET && action != CRYPT_DELETEKEYSET)
            return fail(NTE_BAD_FLAGS, FALSE);
        // A null container name fails too, because there is no default container.
        const auto name = szContainer ? keys::encodedName(wideText(szContainer)) : std::nullopt;
        if (!name) return fail(NTE_BAD_KEYSET_PARAM, FALSE);
        const std::string folder = containerFolder(*name);
        if (action == CRYPT_NEWKEYSET) {
            makeFolders(keys::capiFolder(), 0700);
            // mkdir is also the existence check, so of two concurrent CRYPT_NEWKEYSET calls for
            // one name only one succeeds.
            if (::mkdir(folder.c_str(), 0700) != 0) {
                return fail(errno == EEXIST ? NTE_EXISTS : errnoToWin32(errno), FALSE);
            }
        } else if (!isFolder(folder)) {
            return fail(NTE_BAD_KEYSET, FALSE);
        } else if (action == CRYPT_DELETEKEYSET) {
            removeFolderWithKeys(folder);
            return TRUE;
        }
        *phProv = add(objects().providers, std::make_shared<Container>(Container{folder}));
        return TRUE;
    });
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    // Nonzero flags fail before the handle is looked at, so in that case the handle stays open.
    if (dwFlags != 0) return fail(NTE_BAD_FLAGS, FALSE);
    return remove(objects().providers, hProv) ? TRUE : fail(NTE_BAD_UID, FALSE);
}

BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        const auto container = lookup(objects().providers, hProv);
        if (!container) return fail(NTE_BAD_UID, FALSE);
        if (!phKey) return fail(ERROR_INVALID_PARAMETER, FALSE);
        *phKey = 0;
        DWORD keySpec = 0;
        if (Algid == AT_SIGNATURE || Algid == CALG_RSA_SIGN) {
            keySpec = AT_SIGNATURE;
        } else if (Algid == AT_KEYEXCHANGE || Algid == CALG_RSA_KEYX) {
            keySpec = AT_KEYEXCHANGE;
        } else {
            return fail(NTE_BAD_ALGID, FALSE);
        }
        // The key size sits in the upper 16 bits of dwFlags, and 0 there means 2048. Example:
        // (4096 << 16) | CRYPT_EXPORTABLE asks for an exportable 4096-bit key, while 1028 bits
        // fails because 1028 is not a multiple of 8.
        const DWORD requested = dwFlags >> 16;
        const DWORD bits = requested == 0 ? 2048 : requested;
        if (bits < 512 || bits > 16384 || bits % 8 != 0) return fail(NTE_BAD_FLAGS, FALSE);
        // Of the lower 16 bits only CRYPT_EXPORTABLE and CRYPT_USER_PROTECTED are allowed, and
        // CRYPT_USER_PROTECTED has no effect here.
        if ((dwFlags & 0xFFFF) & ~(CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED))
            return fail(NTE_BAD_FLAGS, FALSE);
        // The container may have been deleted through another handle since this one was opened.
        if (!isFolder(container->folder)) return fail(NTE_BAD_KEYSET, FALSE);
        auto object = std::make_shared<KeyObject>();
        object->container = container;
        object->keySpec = keySpec;
        object->exportable = (dwFlags & CRYPT_EXPORTABLE) != 0;
        object->key = keys::generateRsa(bits);
        if (!object->key) return fail(NTE_FAIL, FALSE);
        // Writing the key file is what makes the key usable for CryptSignHashW. A key of the same
        // spec in this container is written to the same file. If the write throws, no handle is
        // added.
        writeKey(*container, keySpec, object->key.get());
        *phKey = add(objects().keys, std::move(object));
        return TRUE;
    });
}

// Drops only the handle; the key file in the container stays and still serves signatures.
BOOL CryptDestroyKey(HCRYPTKEY hKey) {
    return remove(objects().keys, hKey) ? TRUE : fail(NTE_BAD_KEY, FALSE);
}

BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                    DWORD* pdwDataLen) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        const auto key = lookup(objects().keys, hKey);
        if (!key) return fail(NTE_BAD_KEY, FALSE);
        if (!pdwDataLen) return fail(ERROR_INVALID_PARAMETER, FALSE);
        if (dwFlags != 0) return fail(NTE_BAD_FLAGS, FALSE);
        // Only a plain private key blob is produced, with no wrapping key and no flags.
        if (hExpKey != 0) return fail(NTE_NOT_SUPPORTED, FALSE);
        if (dwBlobType != PRIVATEKEYBLOB) return fail(NTE_BAD_TYPE, FALSE);
        if (!key->exportable) return fail(NTE_BAD_KEY_STATE, FALSE);
        // The blob comes from the in-memory key of this handle, the same key CryptGenKey wrote to
        // the file.
        return deliver(privateKeyBlob(key->key.get(), key->keySpec), pbData, pdwDataLen);
    });
}

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        const auto container = lookup(objects().providers, hProv);
        if (!container) return fail(NTE_BAD_UID, FALSE);
        if (!phHash) return fail(ERROR_INVALID_PARAMETER, FALSE);
        *phHash = 0;
        const EVP_MD* md = digestOf(Algid);
        if (!md) return fail(NTE_BAD_ALGID, FALSE);
        // Keyed hashes are not supported, so any key handle is rejected.
        if (hKey != 0) return fail(NTE_BAD_KEY, FALSE);
        if (dwFlags != 0) return fail(NTE_BAD_FLAGS, FALSE);
        auto hash = std::make_shared<HashObject>();
        hash->container = container;
        hash->md = md;
        hash->digest.reset(EVP_MD_CTX_new());
        // The digest starts here; CryptHashData only feeds it.
        if (!hash->digest || EVP_DigestInit_ex(hash->digest.get(), md, nullptr) != 1) {
            return fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
        }
        *phHash = add(objects().hashes, std::move(hash));
        return TRUE;
    });
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        const auto hash = lookup(objects().hashes, hHash);
        if (!hash) return fail(NTE_BAD_HASH, FALSE);
        if (dwFlags != 0) return fail(NTE_BAD_FLAGS, FALSE);
        // A null buffer is allowed only with zero length, which adds nothing.
        if (!pbData && dwDataLen > 0) return fail(ERROR_INVALID_PARAMETER, FALSE);
        std::lock_guard<std::mutex> lock(hash->mutex);
        // After a value has been set or a signature made, the digest context is spent, so more
        // data is refused.
        if (hash->finished) return fail(NTE_BAD_HASH_STATE, FALSE);
        if (EVP_DigestUpdate(hash->digest.get(), pbData, dwDataLen) != 1) return fail(NTE_FAIL, FALSE);
        return TRUE;
    });
}

BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        const auto hash = lookup(objects().hashes, hHash);
        if (!hash) return fail(NTE_BAD_HASH, FALSE);
        if (dwFlags != 0) return fail(NTE_BAD_FLAGS, FALSE);
        if (dwParam != HP_HASHVAL) return fail(NTE_BAD_TYPE, FALSE);
        if (!pbData) return fail(ERROR_INVALID_PARAMETER, FALSE);
        std::lock_guard<std::mutex> lock(hash->mutex);
        // Takes as many bytes as the hash's digest size from pbData and marks the hash finished,
        // so signing uses this value instead of the data fed so far.
        hash->value.assign(pbData, pbData + EVP_MD_get_size(hash->md));
        hash->finished = true;
        return TRUE;
    });
}

BOOL CryptDestroyHash(HCRYPTHASH hHash) {
    // Removing the handle frees the object once no running call still holds a copy from lookup.
    return remove(objects().hashes, hHash) ? TRUE : fail(NTE_BAD_HASH, FALSE);
}

BOOL CryptSignHashW(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR /*szDescription*/, DWORD dwFlags,
                    BYTE* pbSignature, DWORD* pdwSigLen) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        const auto hash = lookup(objects().hashes, hHash);
        if (!hash) return fail(NTE_BAD_HASH, FALSE);
        if (!pdwSigLen) return fail(ERROR_INVALID_PARAMETER, FALSE);
        if (dwFlags != 0) return fail(NTE_BAD_FLAGS, FALSE);
        if (dwKeySpec != AT_SIGNATURE && dwKeySpec != AT_KEYEXCHANGE) return fail(NTE_BAD_ALGID, FALSE);
        // The key is read from the container's file for the requested spec on each call, so the
        // signature uses whatever key that file holds now.
        const auto pem = readFile(hash->container->folder + "/" + keyFileName(dwKeySpec));
        if (!pem) return fail(NTE_NO_KEY, FALSE);
        const EvpKey key = keys::readRsaPem(*pem);
        if (!key) return fail(NTE_BAD_KEY, FALSE);
        // The signature is exactly as long as the modulus, 256 bytes for a 2048-bit key.
        const size_t size = keys::modulusBytes(key.get());
        // A size query or a buffer that is too small returns here without finishing the digest, so
        // the caller can still add data after asking for the size.
        if (!pbSignature || *pdwSigLen < size) {
            const bool query = !pbSignature;
            *pdwSigLen = static_cast<DWORD>(size);
            return query ? TRUE : fail(ERROR_MORE_DATA, FALSE);
        }
        std::lock_guard<std::mutex> lock(hash->mutex);
        // The first real signature finishes the digest and keeps the value, so signing again, with
        // either key spec, signs the same digest.
        if (!hash->finished) {
            unsigned int length = 0;
            hash->value.resize(EVP_MAX_MD_SIZE);
            if (EVP_DigestFinal_ex(hash->digest.get(), hash->value.data(), &length) != 1)
                return fail(NTE_FAIL, FALSE);
            hash->value.resize(length);
            hash->finished = true;
        }
        auto signature = keys::signPkcs1(key.get(), hash->md, hash->value.data(), hash->value.size());
        if (!signature) return fail(NTE_BAD_SIGNATURE, FALSE);
        std::reverse(signature->begin(), signature->end());  // CryptoAPI order: little-endian
        return deliver(*signature, pbSignature, pdwSigLen);
    });
}

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                       DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!pCert || pvParameters || !phCryptProvOrNCryptKey) return fail(ERROR_INVALID_PARAMETER, FALSE);
        *phCryptProvOrNCryptKey = 0;
        if (dwFlags & ~(CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_SILENT_FLAG))
            return fail(NTE_BAD_FLAGS, FALSE);
        const auto properties = certstore::propertiesOf(pCert);
        // propertiesOf has already set the error for an unknown context.
        if (!properties) return FALSE;
        if (!properties->keyProv) return fail(CRYPT_E_NO_KEY_PROPERTY, FALSE);
        const certstore::KeyProvRecord& record = *properties->keyProv;
        // A record with provider type 0 names a CNG key; any other type names a CryptoAPI
        // container. The caller's CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG must match: a CNG record
        // requires it and a CryptoAPI record refuses it.
        const bool cngRecord = record.provType == 0;
        const bool onlyCng = (dwFlags & CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG) != 0;
        if (cngRecord != onlyCng) return fail(NTE_BAD_PROVIDER, FALSE);
        if (cngRecord) {
            NCRYPT_PROV_HANDLE provider = 0;
            SECURITY_STATUS status = NCryptOpenStorageProvider(&provider, record.provider.c_str(), 0);
            if (status != 0) return fail(static_cast<DWORD>(status), FALSE);
            NCRYPT_KEY_HANDLE key = 0;
            status = NCryptOpenKey(provider, &key, record.container.c_str(), 0, 0);
            // The storage provider handle is freed right after opening the key, whether or not
            // that succeeded.
            NCryptFreeObject(provider);
            if (status != 0) return fail(static_cast<DWORD>(status), FALSE);
            *phCryptProvOrNCryptKey = key;
            if (pdwKeySpec) *pdwKeySpec = CERT_NCRYPT_KEY_SPEC;
        } else {
            HCRYPTPROV provider = 0;
            // The container is opened through this file's CryptAcquireContextW, passing on only
            // the record's CRYPT_SILENT bit, so a container that no longer exists fails with that
            // call's error.
            if (!CryptAcquireContextW(&provider, record.container.c_str(), record.provider.c_str(),
                                      record.provType, record.flags & CRYPT_SILENT)) {
                return FALSE;
            }
            *phCryptProvOrNCryptKey = provider;
            if (pdwKeySpec) *pdwKeySpec = record.keySpec;
        }
        // Either kind of handle is the caller's to free.
        if (pfCallerFreeProvOrNCryptKey) *pfCallerFreeProvOrNCryptKey = TRUE;
        return TRUE;
    });
}
