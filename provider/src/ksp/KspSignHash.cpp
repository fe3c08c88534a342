/*
 * Signs a hash with an opened key through its KeyRefWithPrompt, after checking handles, padding
 * flags and buffers. It reports the signature size, the key length in bytes, before anything else.
 * When the key needs a prompt, the call stops with NTE_UI_REQUIRED and marks the key so that
 * promptUser will run the approval. A failure of the remote signing is logged and reported as
 * NTE_INCORRECT_PASSWORD with a zero result size.
 */
#include <exception>
#include <string>

#include "ExceptionLog.h"
#include "ksp/KspFunctions.h"
#include "ksp/KspHandles.h"
#include "platform/winerror.h"
#include "zentrak/provider/Log.h"

namespace zentrak::provider::ksp {

namespace {

constexpr const char* kName = "ZentrakCSPSignHash";
// The remote signers make PKCS#1 version 1.5 signatures only.
constexpr DWORD kOtherPaddings = BCRYPT_PAD_NONE | BCRYPT_PAD_OAEP | BCRYPT_PAD_PSS;

}  // namespace

SECURITY_STATUS signHash(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, void* pPaddingInfo,
                         const BYTE* pbHashValue, DWORD cbHashValue, BYTE* pbSignature, DWORD cbSignature,
                         DWORD* pcbResult, DWORD dwFlags) {
    const std::shared_ptr<KspKey> key = findKey(hProvider, hKey);
    if (!key) return kspStatus(NTE_INVALID_HANDLE);
    if (!pcbResult) return kspStatus(NTE_INVALID_PARAMETER);
    // Any of the three other padding flags refuses the call, even when BCRYPT_PAD_PKCS1 is set
    // alongside it.
    if (dwFlags & kOtherPaddings) return kspStatus(NTE_NOT_SUPPORTED);
    if ((dwFlags & BCRYPT_PAD_PKCS1) && !pPaddingInfo) return kspStatus(NTE_INVALID_PARAMETER);
    std::u16string hashAlgorithm;
    // Padding info is read as PKCS#1 info whenever it is given, flag or not; a null pszAlgId
    // leaves the hash algorithm empty.
    if (pPaddingInfo) {
        const auto* padding = static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(pPaddingInfo);
        if (padding->pszAlgId) hashAlgorithm = padding->pszAlgId;
    }

    const DWORD length = key->keyReference->keyLength();
    *pcbResult = length;
    // A null signature buffer is a size query. It succeeds before the prompt check, so sizing
    // never asks for UI.
    if (!pbSignature) {
        writeLog(kName, "Pegando somente o tamanho do buffer");
        writeLog(kName, "Sucesso");
        return ERROR_SUCCESS;
    }
    if (key->prompt.needsPrompt()) {
        // A silent call cannot prompt, so it fails without marking the key as pending.
        if (dwFlags & NCRYPT_SILENT_FLAG) return kspStatus(NTE_SILENT_CONTEXT);
        key->promptPending = true;
        return kspStatus(NTE_UI_REQUIRED);
    }
    // Buffer and hash checks come after the prompt check, so a too small buffer on a key needing
    // approval still gets NTE_UI_REQUIRED first.
    if (cbSignature == 0) return kspStatus(NTE_INVALID_PARAMETER);
    if (cbSignature < length) return kspStatus(NTE_BUFFER_TOO_SMALL);
    if (!pbHashValue || cbHashValue == 0) return kspStatus(NTE_INVALID_PARAMETER);

    try {
        writeLog(kName, "Uma tentativa de assinar");
        // The signature stays in the remote signer's big-endian order.
        key->prompt.sign(hashAlgorithm, pbHashValue, cbHashValue, pbSignature, cbSignature);
    } catch (const std::exception& failure) {
        logException(kName, failure);
        *pcbResult = 0;
        return kspStatus(NTE_INCORRECT_PASSWORD);
    }
    writeLog(kName, "Sucesso");
    return ERROR_SUCCESS;
}

}  // namespace zentrak::provider::ksp
