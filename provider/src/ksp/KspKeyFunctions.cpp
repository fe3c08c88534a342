/*
 * Answers the property and export queries for an opened key. Both go through deliver, which
 * follows the two-call size convention: a call without an output buffer gets only the size, and a
 * second call with a large enough buffer gets the value. Only the algorithm group and length
 * properties and the RSA public blob are served; anything else is NTE_NOT_SUPPORTED. Setting a
 * property only checks the handles.
 */
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "ExceptionLog.h"
#include "PublicKeyBlobs.h"
#include "ksp/KspFunctions.h"
#include "ksp/KspHandles.h"
#include "platform/winerror.h"

namespace zentrak::provider::ksp {

namespace {

// Property names longer than this many characters are refused on the raw pointer, before the copy
// into a u16string.
constexpr size_t kLongestPropertyName = 64;

// Copies the value when an output is given; the size is always reported.
SECURITY_STATUS deliver(const void* value, DWORD size, BYTE* pbOutput, DWORD cbOutput, DWORD* pcbResult) {
    *pcbResult = size;
    if (!pbOutput) return ERROR_SUCCESS;
    // pcbResult already holds the needed size at this point, so the caller can retry with it.
    if (cbOutput < size) return kspStatus(NTE_BUFFER_TOO_SMALL);
    std::memcpy(pbOutput, value, size);
    return ERROR_SUCCESS;
}

}  // namespace

SECURITY_STATUS getKeyProperty(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, LPCWSTR pszProperty,
                               BYTE* pbOutput, DWORD cbOutput, DWORD* pcbResult) {
    const std::shared_ptr<KspKey> key = findKey(hProvider, hKey);
    if (!key) return kspStatus(NTE_INVALID_HANDLE);
    if (!pszProperty || std::char_traits<char16_t>::length(pszProperty) > kLongestPropertyName ||
        !pcbResult) {
        return kspStatus(NTE_INVALID_PARAMETER);
    }
    const std::u16string property = pszProperty;
    if (property == NCRYPT_ALGORITHM_GROUP_PROPERTY) {
        const std::u16string group = key->keyReference->keyType();
        // The size counts the terminating null, so a three-character group takes (3 + 1) * 2 = 8
        // bytes.
        return deliver(group.c_str(), static_cast<DWORD>((group.size() + 1) * sizeof(char16_t)), pbOutput,
                       cbOutput, pcbResult);
    }
    if (property == NCRYPT_LENGTH_PROPERTY) {
        // keyLength is in bytes, the same value signHash reports as the signature size; a 256-byte
        // key reports 2048 bits.
        const DWORD bits = key->keyReference->keyLength() * 8;
        return deliver(&bits, sizeof bits, pbOutput, cbOutput, pcbResult);
    }
    return kspStatus(NTE_NOT_SUPPORTED);
}

SECURITY_STATUS setKeyProperty(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey) {
    // Any property write is accepted without effect once both handles are valid; name and value
    // are never looked at.
    return findKey(hProvider, hKey) ? ERROR_SUCCESS : kspStatus(NTE_INVALID_HANDLE);
}

SECURITY_STATUS exportKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, LPCWSTR pszBlobType,
                          BYTE* pbOutput, DWORD cbOutput, DWORD* pcbResult) {
    const std::shared_ptr<KspKey> key = findKey(hProvider, hKey);
    if (!key) return kspStatus(NTE_INVALID_HANDLE);
    if (!pszBlobType || !pcbResult) return kspStatus(NTE_INVALID_PARAMETER);
    // The only blob there is: the RSA public key.
    if (std::u16string(pszBlobType) != BCRYPT_RSAPUBLIC_BLOB) return kspStatus(NTE_NOT_SUPPORTED);
    const std::vector<BYTE> blob =
        bcryptRsaPublicBlob(key->keyReference->Certificate.publicKey(), key->keyReference->keyLength() * 8);
    // A zero cbOutput is treated as a size query even when a buffer is passed, so it gets success
    // and the size rather than NTE_BUFFER_TOO_SMALL.
    return deliver(blob.data(), static_cast<DWORD>(blob.size()), cbOutput == 0 ? nullptr : pbOutput, cbOutput,
                   pcbResult);
}

}  // namespace zentrak::provider::ksp
