/*
 * Implements the CryptoAPI provider's hash calls over the process-wide cspHashes() table.
 * createHash adds a CspHash tied to its context. Every later call first checks the context, then
 * uses hashOf to check that the hash handle belongs to that same context, so a handle used with
 * another context gives NTE_BAD_HASH. Reading the hash value finishes the hash, and hashData is
 * refused with NTE_BAD_HASH_STATE after that.
 */
#include <cstring>
#include <memory>

#include "capi/CspContexts.h"
#include "capi/CspFunctions.h"
#include "capi/CspHashes.h"
#include "platform/capi.h"
#include "platform/winerror.h"

namespace zentrak::provider::capi {

namespace {

// The hash of the handle when the context created it; null otherwise.
std::shared_ptr<CspHash> hashOf(HCRYPTPROV hProv, HCRYPTHASH hHash) {
    // The returned shared pointer keeps the hash alive for the whole call, even if another thread
    // removes its handle in the meantime.
    std::shared_ptr<CspHash> hash = cspHashes().find(hHash);
    return hash && hash->context() == hProv ? hash : nullptr;
}

// Follows the same buffer contract as the context functions: a buffer smaller than sizeof(DWORD)
// gets that size back with ERROR_MORE_DATA.
DWORD deliverDword(DWORD value, BYTE* pbData, DWORD* pcbDataLen) {
    if (*pcbDataLen < sizeof value) {
        *pcbDataLen = sizeof value;
        return ERROR_MORE_DATA;
    }
    std::memcpy(pbData, &value, sizeof value);
    *pcbDataLen = sizeof value;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD createHash(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTHASH* phHash) {
    // The algorithm is checked before the flags and the context, so an unknown algorithm gives
    // NTE_BAD_ALGID whatever else is wrong.
    if (hashAlgorithmName(Algid).empty()) return NTE_BAD_ALGID;
    if (dwFlags != 0) return NTE_BAD_FLAGS;
    if (!CspContexts::instance().find(hProv)) return NTE_BAD_PROVIDER;
    if (!phHash) return ERROR_INVALID_PARAMETER;
    *phHash = cspHashes().add(std::make_shared<CspHash>(Algid, hProv));
    return ERROR_SUCCESS;
}

DWORD hashData(HCRYPTPROV hProv, HCRYPTHASH hHash, const BYTE* pbData, DWORD cbDataLen, DWORD dwFlags) {
    if (!CspContexts::instance().find(hProv)) return NTE_BAD_PROVIDER;
    const std::shared_ptr<CspHash> hash = hashOf(hProv, hHash);
    if (!hash) return NTE_BAD_HASH;
    if (dwFlags != 0) return NTE_BAD_FLAGS;
    // A null buffer is allowed only with length 0. The update still runs, so such a call also
    // fails once the hash is finished.
    if (!pbData && cbDataLen > 0) return ERROR_INVALID_PARAMETER;
    return hash->update(pbData, cbDataLen) ? ERROR_SUCCESS : NTE_BAD_HASH_STATE;
}

DWORD getHashParam(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pcbDataLen,
                   DWORD dwFlags) {
    if (!CspContexts::instance().find(hProv)) return NTE_BAD_PROVIDER;
    const std::shared_ptr<CspHash> hash = hashOf(hProv, hHash);
    if (!hash) return NTE_BAD_HASH;
    if (dwFlags != 0) return NTE_BAD_FLAGS;
    if (dwParam != HP_ALGID && dwParam != HP_HASHVAL && dwParam != HP_HASHSIZE) return NTE_BAD_TYPE;
    if (!pcbDataLen) return ERROR_INVALID_PARAMETER;
    // HP_HASHVAL reports the digest length and the other two report one DWORD. A null buffer only
    // reports this size and does not finish the hash.
    const DWORD size = dwParam == HP_HASHVAL ? hash->digestLength() : DWORD{sizeof(DWORD)};
    if (!pbData) {
        *pcbDataLen = size;
        return ERROR_SUCCESS;
    }
    switch (dwParam) {
        case HP_ALGID:
            return deliverDword(hash->algorithm(), pbData, pcbDataLen);
        case HP_HASHSIZE:
            return deliverDword(hash->digestLength(), pbData, pcbDataLen);
        default: {
            // The size is checked before value(), so a buffer that is too small leaves the hash
            // unfinished and still open to hashData.
            if (*pcbDataLen < size) {
                *pcbDataLen = size;
                return ERROR_MORE_DATA;
            }
            const std::vector<BYTE> value = hash->value();
            std::memcpy(pbData, value.data(), value.size());
            *pcbDataLen = static_cast<DWORD>(value.size());
            return ERROR_SUCCESS;
        }
    }
}

DWORD setHashParam(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData) {
    if (!CspContexts::instance().find(hProv)) return NTE_BAD_PROVIDER;
    const std::shared_ptr<CspHash> hash = hashOf(hProv, hHash);
    if (!hash) return NTE_BAD_HASH;
    // Other parameters are accepted and ignored. The value is read as digestLength() bytes, since
    // no length is passed in.
    if (dwParam == HP_HASHVAL) {
        if (!pbData) return ERROR_INVALID_PARAMETER;
        hash->setValue(pbData);
    }
    return ERROR_SUCCESS;
}

DWORD destroyHash(HCRYPTPROV hProv, HCRYPTHASH hHash) {
    if (!CspContexts::instance().find(hProv)) return NTE_BAD_PROVIDER;
    if (!hashOf(hProv, hHash)) return NTE_BAD_HASH;
    cspHashes().remove(hHash);
    return ERROR_SUCCESS;
}

DWORD duplicateHash(HCRYPTHASH* phHash) {
    // The output handle is cleared, so a caller that ignores the failure holds no stale handle.
    if (phHash) *phHash = 0;
    return NTE_NOT_SUPPORTED;
}

}  // namespace zentrak::provider::capi
