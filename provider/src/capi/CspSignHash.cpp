#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "Approval.h"
#include "capi/CspContexts.h"
#include "capi/CspFunctions.h"
#include "capi/CspHashes.h"
#include "platform/capi.h"
#include "platform/winerror.h"
#include "zentrak/provider/KeyRefWithPrompt.h"
#include "zentrak/provider/Log.h"

namespace zentrak::provider::capi {

namespace {

constexpr DWORD kKeySpecs = AT_KEYEXCHANGE | AT_SIGNATURE;

// Approval and remote signature of the value; the signature as the remote signer gives it (big-endian).
// False when the user did not approve.
bool signRemotely(model::KeyReference& keyReference, const CspHash& hash, const std::vector<BYTE>& value,
                  std::vector<BYTE>& signature) {
    KeyRefWithPrompt key(&keyReference);
    if (!approve(key)) return false;
    key.sign(hash.algorithmName(), value.data(), value.size(), signature.data(), signature.size());
    return true;
}

}  // namespace

DWORD signHash(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwKeySpec, DWORD dwFlags, BYTE* pbSignature,
               DWORD* pcbSigLen) {
    model::KeyReference* keyReference = CspContexts::instance().find(hProv);
    if (!keyReference) return NTE_BAD_PROVIDER;
    const std::shared_ptr<CspHash> hash = cspHashes().find(hHash);
    if (!hash || hash->context() != hProv) return NTE_BAD_HASH;
    if (!(dwKeySpec & kKeySpecs)) return NTE_BAD_ALGID;
    if (dwFlags != 0) return NTE_BAD_FLAGS;
    if (!pcbSigLen) return ERROR_INVALID_PARAMETER;

    DWORD length = 0;
    try {
        length = keyReference->keyLength();
    } catch (const std::exception&) {
        return NTE_BAD_KEY;
    }
    if (!pbSignature) {
        *pcbSigLen = length;
        return ERROR_SUCCESS;
    }
    if (*pcbSigLen < length) {
        *pcbSigLen = length;
        return ERROR_MORE_DATA;
    }

    std::vector<BYTE> signature(length);
    try {
        // A hash whose value was read keeps it: the signature covers that value.
        if (!signRemotely(*keyReference, *hash, hash->value(), signature)) {
            writeLog("CPSignHash");
            return NTE_INCORRECT_PASSWORD;
        }
    } catch (const std::exception&) {
        writeLog("CPSignHash");
        return NTE_INCORRECT_PASSWORD;
    }
    // CryptoAPI hands signatures out little-endian.
    std::reverse_copy(signature.begin(), signature.end(), pbSignature);
    *pcbSigLen = length;
    return ERROR_SUCCESS;
}

}  // namespace zentrak::provider::capi
