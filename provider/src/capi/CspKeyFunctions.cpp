/*
 * Implements the CryptoAPI provider's key calls for the single key each context has, whose handle
 * equals the context handle as getUserKey gives it out. checkKey validates both handles and
 * returns the caller's own code for an unknown context. exportKey builds a public key blob from
 * the key reference's certificate, and getKeyParam reports only the algorithm. setKeyParam and
 * duplicateKey change nothing.
 */
#include <cstring>
#include <exception>

#include "PublicKeyBlobs.h"
#include "capi/CspContexts.h"
#include "capi/CspFunctions.h"
#include "platform/capi.h"
#include "platform/winerror.h"

namespace zentrak::provider::capi {

namespace {

// The context's key reference when hKey is the context's key (the only key it has); the code otherwise.
DWORD checkKey(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD unknownContext,
               const model::KeyReference*& keyReference) {
    keyReference = CspContexts::instance().find(hProv);
    if (!keyReference) return unknownContext;
    // Any other key handle, including the key handle of a different context, gives NTE_BAD_KEY.
    return hKey == hProv ? ERROR_SUCCESS : NTE_BAD_KEY;
}

}  // namespace

DWORD exportKey(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                DWORD* pcbDataLen) {
    const model::KeyReference* keyReference = nullptr;
    if (const DWORD code = checkKey(hProv, hKey, NTE_BAD_PROVIDER, keyReference)) return code;
    // Only a public key blob without flags is produced.
    if (dwBlobType != PUBLICKEYBLOB || dwFlags != 0) return NTE_BAD_FLAGS;
    if (!pcbDataLen) return ERROR_INVALID_PARAMETER;
    std::optional<std::vector<BYTE>> blob;
    try {
        // Any exception while reading or encoding the public key becomes NTE_BAD_KEY instead of
        // the NTE_FAIL that cspCall would give.
        blob = capiPublicKeyBlob(keyReference->Certificate.publicKey());
    } catch (const std::exception&) {
        return NTE_BAD_KEY;
    }
    // An exponent wider than 32 bits has no place in the blob.
    if (!blob) return NTE_BAD_KEY;
    const DWORD size = static_cast<DWORD>(blob->size());
    // A null buffer is a size query and succeeds with the blob size.
    if (pbData && *pcbDataLen < size) {
        *pcbDataLen = size;
        return ERROR_MORE_DATA;
    }
    if (pbData) std::memcpy(pbData, blob->data(), size);
    *pcbDataLen = size;
    return ERROR_SUCCESS;
}

DWORD getKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pcbDataLen) {
    const model::KeyReference* keyReference = nullptr;
    if (const DWORD code = checkKey(hProv, hKey, NTE_BAD_UID, keyReference)) return code;
    if (dwParam != KP_ALGID) return NTE_BAD_TYPE;
    if (!pcbDataLen) return ERROR_INVALID_PARAMETER;
    // The key always reports CALG_RSA_KEYX, whatever key spec was given to getUserKey.
    const ALG_ID algorithm = CALG_RSA_KEYX;
    if (pbData && *pcbDataLen < sizeof algorithm) {
        *pcbDataLen = sizeof algorithm;
        return ERROR_MORE_DATA;
    }
    if (pbData) std::memcpy(pbData, &algorithm, sizeof algorithm);
    *pcbDataLen = sizeof algorithm;
    return ERROR_SUCCESS;
}

DWORD setKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey) {
    const model::KeyReference* keyReference = nullptr;
    // Only the handles are checked; the call succeeds for the context's key and changes nothing.
    return checkKey(hProv, hKey, NTE_BAD_UID, keyReference);
}

DWORD duplicateKey(HCRYPTPROV hUID, HCRYPTKEY hKey, DWORD* pdwReserved, DWORD dwFlags, HCRYPTKEY* phKey) {
    // The output is cleared first, so every failure leaves *phKey at 0.
    if (phKey) *phKey = 0;
    const model::KeyReference* keyReference = nullptr;
    if (const DWORD code = checkKey(hUID, hKey, NTE_BAD_UID, keyReference)) return code;
    if (pdwReserved || dwFlags != 0) return NTE_BAD_FLAGS;
    if (!phKey) return ERROR_INVALID_PARAMETER;
    // The key is the context's and has no state of its own: its duplicate is the same handle.
    *phKey = hKey;
    return ERROR_SUCCESS;
}

}  // namespace zentrak::provider::capi
