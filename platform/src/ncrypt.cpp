/*
 * Implements a subset of the CNG key storage calls over PEM files, supporting only RSA keys and
 * keeping one file per encoded key name in the key folder. A provider handle only gates key
 * creation and opening. A key handle maps to a shared KeyObject: a created key stays unfinalised
 * until NCryptFinalizeKey generates the RSA key and writes its file, while NCryptOpenKey loads an
 * existing file as an already finalised key. Export, signing and decryption accept only finalised
 * keys, and each entry point but NCryptFreeObject runs inside guardedStatus, so failures come back
 * as status codes.
 */
#include "platform/ncrypt.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "apiguard.h"
#include "keycache.h"
#include "keyfiles.h"
#include "platform/files.h"
#include "platform/forksafe.h"
#include "platform/text.h"

namespace {

using namespace platform;
using keys::EvpKey;

constexpr DWORD kDefaultLength = 2048;

// length and exportPolicy can change only before finalized is set; key stays empty until then.
struct KeyObject {
    // Finalising holds it while it waits for the key folder's file lock: taken with lockAllowingFork.
    std::mutex mutex;
    std::string path;
    bool finalized = false;
    DWORD length = kDefaultLength;
    DWORD exportPolicy = 0;
    EvpKey key;
};

// Both tables share one mutex. The key table holds shared_ptrs, so a call that has fetched a key
// keeps it alive even if its handle is freed meanwhile.
struct Objects {
    std::mutex mutex;
    std::unordered_map<NCRYPT_HANDLE, bool> providers;
    std::unordered_map<NCRYPT_HANDLE, std::shared_ptr<KeyObject>> keys;
};

// Handles are the process's own: a child made by fork() starts without any.
Objects& objects() {
    static auto* instance = new PerProcess<Objects>;
    return instance->get();
}

bool isProvider(NCRYPT_PROV_HANDLE handle) {
    std::lock_guard<std::mutex> lock(objects().mutex);
    return objects().providers.count(handle) != 0;
}

std::shared_ptr<KeyObject> keyOf(NCRYPT_KEY_HANDLE handle) {
    std::lock_guard<std::mutex> lock(objects().mutex);
    const auto it = objects().keys.find(handle);
    return it == objects().keys.end() ? nullptr : it->second;
}

NCRYPT_KEY_HANDLE addKey(std::shared_ptr<KeyObject> key) {
    const NCRYPT_KEY_HANDLE handle = keys::newHandle();
    std::lock_guard<std::mutex> lock(objects().mutex);
    objects().keys.emplace(handle, std::move(key));
    return handle;
}

SECURITY_STATUS status(DWORD code) {
    if (code != ERROR_SUCCESS) SetLastError(code);
    return static_cast<SECURITY_STATUS>(code);
}

// No exception leaves: memory shortage is NTE_NO_MEMORY, other failures their Windows code as status.
template <typename Body>
SECURITY_STATUS guardedStatus(Body&& body) {
    try {
        return body();
    } catch (...) {
        const DWORD code = currentExceptionCode();
        if (code == ERROR_NOT_ENOUGH_MEMORY) return status(NTE_NO_MEMORY);
        return status(static_cast<DWORD>(HRESULT_FROM_WIN32(code)));
    }
}

std::string keyPath(const std::string& encodedName) {
    return keys::cngFolder() + "/" + encodedName + ".pem";
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<DWORD> dwordOf(const BYTE* input, DWORD size) {
    if (!input || size != sizeof(DWORD)) return std::nullopt;
    DWORD value = 0;
    std::memcpy(&value, input, sizeof value);
    return value;
}

// A finalised key of the handle, or the status to answer.
std::pair<std::shared_ptr<KeyObject>, DWORD> usableKey(NCRYPT_KEY_HANDLE handle) {
    // The key mutex is held only while finalized is read, so a finalisation already in progress is
    // waited for.
    auto key = keyOf(handle);
    if (!key) return {nullptr, NTE_INVALID_HANDLE};
    const auto lock = lockAllowingFork(key->mutex);
    if (!key->finalized) return {nullptr, NTE_BAD_KEY_STATE};
    return {key, ERROR_SUCCESS};
}

// BN_bn2bin writes the minimal big-endian form, without leading zero bytes. A parameter that
// cannot be read is thrown as std::bad_alloc, which guardedStatus turns into a status.
std::vector<BYTE> bigEndian(EVP_PKEY* key, const char* parameter) {
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, parameter, &number) != 1) throw std::bad_alloc();
    std::vector<BYTE> bytes(static_cast<size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    BN_free(number);
    return bytes;
}

// Copies a result of a two-call size query.
DWORD deliver(const std::vector<BYTE>& result, BYTE* output, DWORD capacity, DWORD* resultSize) {
    *resultSize = static_cast<DWORD>(result.size());
    // A null output is the size query, so only the size is reported. A too-small buffer also gets
    // the needed size in resultSize.
    if (!output) return ERROR_SUCCESS;
    if (capacity < result.size()) return NTE_BUFFER_TOO_SMALL;
    std::memcpy(output, result.data(), result.size());
    return ERROR_SUCCESS;
}

}  // namespace

SECURITY_STATUS NCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* phProvider, LPCWSTR pszProviderName,
                                          DWORD dwFlags) {
    return guardedStatus([&] {
        if (!phProvider) return status(NTE_INVALID_PARAMETER);
        *phProvider = 0;
        // NCRYPT_SILENT_FLAG is the only flag accepted, and a null provider name is taken as the
        // default provider.
        if (dwFlags & ~NCRYPT_SILENT_FLAG) return status(NTE_BAD_FLAGS);
        if (pszProviderName && wideText(pszProviderName) != MS_KEY_STORAGE_PROVIDER)
            return status(NTE_BAD_PROVIDER);
        const NCRYPT_PROV_HANDLE handle = keys::newHandle();
        std::lock_guard<std::mutex> lock(objects().mutex);
        objects().providers.emplace(handle, true);
        *phProvider = handle;
        return status(ERROR_SUCCESS);
    });
}

SECURITY_STATUS NCryptCreatePersistedKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey,
                                         LPCWSTR pszAlgId, LPCWSTR pszKeyName, DWORD dwLegacyKeySpec,
                                         DWORD dwFlags) {
    return guardedStatus([&] {
        if (!isProvider(hProvider)) return status(NTE_INVALID_HANDLE);
        if (!phKey || !pszAlgId || dwLegacyKeySpec > 2) return status(NTE_INVALID_PARAMETER);
        *phKey = 0;
        if (dwFlags & ~NCRYPT_SILENT_FLAG) return status(NTE_BAD_FLAGS);
        if (wideText(pszAlgId) != NCRYPT_RSA_ALGORITHM || !pszKeyName) return status(NTE_NOT_SUPPORTED);
        const auto name = keys::encodedName(wideText(pszKeyName));
        if (!name) return status(NTE_INVALID_PARAMETER);
        auto key = std::make_shared<KeyObject>();
        key->path = keyPath(*name);
        // This early check only spares work and does not reserve the file, so NCryptFinalizeKey
        // checks again under the folder lock.
        if (fileExists(key->path)) return status(NTE_EXISTS);
        *phKey = addKey(std::move(key));
        return status(ERROR_SUCCESS);
    });
}

SECURITY_STATUS NCryptSetProperty(NCRYPT_HANDLE hObject, LPCWSTR pszProperty, const BYTE* pbInput,
                                  DWORD cbInput, DWORD dwFlags) {
    return guardedStatus([&] {
        auto key = keyOf(hObject);
        // Providers have no settable properties here, so their handles get NTE_NOT_SUPPORTED
        // rather than NTE_INVALID_HANDLE.
        if (!key) return status(isProvider(hObject) ? NTE_NOT_SUPPORTED : NTE_INVALID_HANDLE);
        if (dwFlags & ~(NCRYPT_PERSIST_FLAG | NCRYPT_SILENT_FLAG)) return status(NTE_BAD_FLAGS);
        if (!pszProperty) return status(NTE_INVALID_PARAMETER);
        const std::u16string property = wideText(pszProperty);
        const auto lock = lockAllowingFork(key->mutex);
        if (property == NCRYPT_LENGTH_PROPERTY) {
            const auto length = dwordOf(pbInput, cbInput);
            // Lengths run from 512 to 16384 bits in steps of 64: 2048 passes, while 1000 fails
            // because 1000 % 64 is 40. The value is checked before the finalised state, so a bad
            // value on a finalised key is still reported as an invalid parameter.
            if (!length || *length < 512 || *length > 16384 || *length % 64 != 0)
                return status(NTE_INVALID_PARAMETER);
            if (key->finalized) return status(NTE_NOT_SUPPORTED);
            key->length = *length;
            return status(ERROR_SUCCESS);
        }
        if (property == NCRYPT_EXPORT_POLICY_PROPERTY) {
            const auto policy = dwordOf(pbInput, cbInput);
            if (!policy) return status(NTE_INVALID_PARAMETER);
            if (key->finalized) return status(NTE_NOT_SUPPORTED);
            key->exportPolicy = *policy;
            return status(ERROR_SUCCESS);
        }
        if (property == NCRYPT_ALGORITHM_GROUP_PROPERTY) {
            // Fixed by the algorithm; only its own value is accepted.
            if (!pbInput || cbInput % sizeof(WCHAR) != 0) return status(NTE_INVALID_PARAMETER);
            std::u16string group(cbInput / sizeof(WCHAR), u'\0');
            std::memcpy(group.data(), pbInput, cbInput);
            // Assigning from c_str cuts the copy at its first NUL: the 8 bytes of "RSA" with its
            // terminator become 4 units, then the string "RSA".
            group = group.c_str();
            return status(group == NCRYPT_RSA_ALGORITHM ? ERROR_SUCCESS : NTE_INVALID_PARAMETER);
        }
        return status(NTE_NOT_SUPPORTED);
    });
}

SECURITY_STATUS NCryptFinalizeKey(NCRYPT_KEY_HANDLE hKey, DWORD dwFlags) {
    return guardedStatus([&] {
        auto key = keyOf(hKey);
        if (!key) return status(NTE_INVALID_HANDLE);
        if (dwFlags & ~NCRYPT_SILENT_FLAG) return status(NTE_BAD_FLAGS);
        const auto lock = lockAllowingFork(key->mutex);
        if (key->finalized) return status(NTE_BAD_KEY_STATE);
        // The key mutex stays held through generation and writing, so a second finalisation, or a
        // usableKey call, waits for the outcome.
        EvpKey generated = keys::generateRsa(key->length);
        if (!generated) return status(NTE_FAIL);
        const std::string pem = keys::pkcs8Pem(generated.get());
        makeFolders(keys::cngFolder(), 0700);
        {
            // The existence check and the write happen under the folder's file lock, so two
            // processes finalising the same name cannot both write. The second one gets
            // NTE_EXISTS, and the key it generated is dropped.
            FileLock lock(keys::cngFolder() + "/.lock");
            if (fileExists(key->path)) return status(NTE_EXISTS);
            writeFileAtomically(key->path, pem, 0600);
        }
        // The key is marked finalised only after its file is written, so any failure above leaves
        // it unfinalised and the call can be repeated.
        key->key = std::move(generated);
        key->finalized = true;
        return status(ERROR_SUCCESS);
    });
}

SECURITY_STATUS NCryptOpenKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey, LPCWSTR pszKeyName,
                              DWORD dwLegacyKeySpec, DWORD dwFlags) {
    return guardedStatus([&] {
        if (!isProvider(hProvider)) return status(NTE_INVALID_HANDLE);
        if (!phKey || !pszKeyName || dwLegacyKeySpec > 2) return status(NTE_INVALID_PARAMETER);
        *phKey = 0;
        if (dwFlags & ~NCRYPT_SILENT_FLAG) return status(NTE_BAD_FLAGS);
        const auto name = keys::encodedName(wideText(pszKeyName));
        if (!name) return status(NTE_INVALID_PARAMETER);
        const std::string path = keyPath(*name);
        const keys::KeptKey kept = keys::keptKey(path);
        // A missing file is NTE_BAD_KEYSET, while a file that is found but does not load as a key
        // is NTE_BAD_DATA.
        if (!kept.found) return status(NTE_BAD_KEYSET);
        EvpKey loaded = kept.key;
        if (!loaded) return status(NTE_BAD_DATA);
        auto key = std::make_shared<KeyObject>();
        key->path = path;
        key->finalized = true;
        key->length = static_cast<DWORD>(EVP_PKEY_get_bits(loaded.get()));
        key->key = std::move(loaded);
        *phKey = addKey(std::move(key));
        return status(ERROR_SUCCESS);
    });
}

SECURITY_STATUS NCryptExportKey(NCRYPT_KEY_HANDLE hKey, NCRYPT_KEY_HANDLE hExportKey, LPCWSTR pszBlobType,
                                void* pParameterList, BYTE* pbOutput, DWORD cbOutput, DWORD* pcbResult,
                                DWORD dwFlags) {
    return guardedStatus([&] {
        const auto [key, problem] = usableKey(hKey);
        if (!key) return status(problem);
        if (!pszBlobType || !pcbResult) return status(NTE_INVALID_PARAMETER);
        if (dwFlags & ~NCRYPT_SILENT_FLAG) return status(NTE_BAD_FLAGS);
        // Only the public RSA blob is produced, with no export key or parameter list; exportPolicy
        // is not consulted.
        if (hExportKey != 0 || pParameterList || wideText(pszBlobType) != BCRYPT_RSAPUBLIC_BLOB) {
            return status(NTE_NOT_SUPPORTED);
        }
        const std::vector<BYTE> exponent = bigEndian(key->key.get(), OSSL_PKEY_PARAM_RSA_E);
        const std::vector<BYTE> modulus = bigEndian(key->key.get(), OSSL_PKEY_PARAM_RSA_N);
        // The blob is this header followed by the big-endian exponent and then the modulus. For a
        // 2048-bit key with exponent 65537, that is 3 exponent bytes and 256 modulus bytes, so the
        // blob is the header size plus 259. Header fields not set here stay zero.
        BCRYPT_RSAKEY_BLOB header{};
        header.Magic = BCRYPT_RSAPUBLIC_MAGIC;
        header.BitLength = static_cast<ULONG>(EVP_PKEY_get_bits(key->key.get()));
        header.cbPublicExp = static_cast<ULONG>(exponent.size());
        header.cbModulus = static_cast<ULONG>(modulus.size());
        std::vector<BYTE> blob(sizeof header);
        std::memcpy(blob.data(), &header, sizeof header);
        blob.insert(blob.end(), exponent.begin(), exponent.end());
        blob.insert(blob.end(), modulus.begin(), modulus.end());
        return status(deliver(blob, pbOutput, cbOutput, pcbResult));
    });
}

SECURITY_STATUS NCryptSignHash(NCRYPT_KEY_HANDLE hKey, void* pPaddingInfo, const BYTE* pbHashValue,
                               DWORD cbHashValue, BYTE* pbSignature, DWORD cbSignature, DWORD* pcbResult,
                               DWORD dwFlags) {
    return guardedStatus([&] {
        const auto [key, problem] = usableKey(hKey);
        if (!key) return status(problem);
        if (!pcbResult || (!pbHashValue && cbHashValue > 0)) return status(NTE_INVALID_PARAMETER);
        if (dwFlags & ~(NCRYPT_PAD_PKCS1_FLAG | NCRYPT_SILENT_FLAG)) return status(NTE_NOT_SUPPORTED);
        // Only PKCS#1 v1.5 padding is offered: a missing padding flag is an invalid parameter, and
        // any other flag is unsupported.
        if (!(dwFlags & NCRYPT_PAD_PKCS1_FLAG)) return status(NTE_INVALID_PARAMETER);
        const EVP_MD* md = nullptr;
        const auto* padding = static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(pPaddingInfo);
        // With a named hash algorithm, the input must be exactly that digest's size, such as 32
        // bytes for SHA256. Without one, md stays null and the raw input must leave 11 bytes of
        // padding room, so a 2048-bit key takes at most 245 bytes.
        if (padding && padding->pszAlgId) {
            md = keys::digestOfCngName(wideText(padding->pszAlgId));
            if (!md) return status(NTE_NOT_SUPPORTED);
            if (cbHashValue != static_cast<DWORD>(EVP_MD_get_size(md))) return status(NTE_INVALID_PARAMETER);
        } else if (cbHashValue + 11 > keys::modulusBytes(key->key.get())) {
            return status(NTE_INVALID_PARAMETER);
        }
        const size_t size = keys::modulusBytes(key->key.get());
        // A null signature buffer is a size query, answered with the modulus size before any
        // signing is done.
        if (!pbSignature) {
            *pcbResult = static_cast<DWORD>(size);
            return status(ERROR_SUCCESS);
        }
        if (cbSignature < size) {
            *pcbResult = static_cast<DWORD>(size);
            return status(NTE_BUFFER_TOO_SMALL);
        }
        const auto signature = keys::signPkcs1(key->key.get(), md, pbHashValue, cbHashValue);
        if (!signature) return status(NTE_INVALID_PARAMETER);
        return status(deliver(*signature, pbSignature, cbSignature, pcbResult));
    });
}

SECURITY_STATUS NCryptDecrypt(NCRYPT_KEY_HANDLE hKey, const BYTE* pbInput, DWORD cbInput,
                              void* /*pPaddingInfo*/, BYTE* pbOutput, DWORD cbOutput, DWORD* pcbResult,
                              DWORD dwFlags) {
    return guardedStatus([&] {
        const auto [key, problem] = usableKey(hKey);
        if (!key) return status(problem);
        if (!pcbResult || !pbInput) return status(NTE_INVALID_PARAMETER);
        if (dwFlags & ~(NCRYPT_PAD_PKCS1_FLAG | NCRYPT_SILENT_FLAG)) return status(NTE_NOT_SUPPORTED);
        if (!(dwFlags & NCRYPT_PAD_PKCS1_FLAG)) return status(NTE_INVALID_PARAMETER);
        // The size query reports the modulus size as an upper bound; the actual plaintext length
        // comes from deliver after decryption.
        if (!pbOutput) {
            *pcbResult = static_cast<DWORD>(keys::modulusBytes(key->key.get()));
            return status(ERROR_SUCCESS);
        }
        const auto plain = keys::decryptPkcs1(key->key.get(), pbInput, cbInput);
        if (!plain) return status(NTE_BAD_DATA);
        return status(deliver(*plain, pbOutput, cbOutput, pcbResult));
    });
}

// Runs without guardedStatus and looks in the key table first, then in the provider table.
SECURITY_STATUS NCryptFreeObject(NCRYPT_HANDLE hObject) {
    std::lock_guard<std::mutex> lock(objects().mutex);
    if (objects().keys.erase(hObject) == 0 && objects().providers.erase(hObject) == 0) {
        return status(NTE_INVALID_HANDLE);
    }
    return status(ERROR_SUCCESS);
}
