/*
 * Implements the CryptoAPI provider's context calls: acquiring a context by container name,
 * releasing it, reading provider parameters and getting the user key. Each function checks its
 * arguments in a fixed order and returns 0 or an error code, which cspCall turns into the export's
 * result. Contexts come from CspContexts. The container name comes in as 8-bit text widened to
 * UTF-16 and is read back narrowed. The user key handle is the context handle itself, and the key
 * functions rely on that.
 */
#include <cstring>
#include <string>

#include "capi/CspContexts.h"
#include "capi/CspFunctions.h"
#include "platform/capi.h"
#include "platform/winerror.h"

namespace zentrak::provider::capi {

namespace {

// A request to create or delete a key set, or to use a machine key set, is refused before the
// container is looked at.
constexpr DWORD kRefusedAcquireFlags = CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET;
constexpr DWORD kKnownParamBits = 0x3F;
constexpr DWORD kRefusedParamFlags = 0x2F;  // CRYPT_FIRST among them
// The private keys are not on this computer.
constexpr DWORD kImplementationType = CRYPT_IMPL_HARDWARE;

// Each 8-bit character becomes the wide character of the same value.
std::u16string widened(const char* text) {
    std::u16string wide;
    // Bytes are read as unsigned, so values above 0x7F widen to 0x80 through 0xFF instead of
    // sign-extending into large code units.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) wide += char16_t(*c);
    return wide;
}

// The container name as CryptoAPI reads it back: 8-bit, with its null.
std::string containerName(const model::KeyReference& keyReference) {
    std::string name;
    // Each UTF-16 unit is cast to char, the reverse of widened, so an 8-bit name given to
    // acquireContext reads back unchanged; for example "ab" gives the 3 bytes 'a', 'b', '\0'.
    for (char16_t c : keyReference.KeyName) name += static_cast<char>(c);
    name += '\0';
    return name;
}

// Copies size bytes only when the caller's buffer holds them; otherwise it reports the needed size
// in *pcbDataLen with ERROR_MORE_DATA and leaves pbData untouched.
DWORD deliver(const void* value, DWORD size, BYTE* pbData, DWORD* pcbDataLen) {
    if (*pcbDataLen < size) {
        *pcbDataLen = size;
        return ERROR_MORE_DATA;
    }
    std::memcpy(pbData, value, size);
    *pcbDataLen = size;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD acquireContext(HCRYPTPROV* phProv, LPCSTR szContainer, DWORD dwFlags) {
    // The output check comes first, so a null phProv gives NTE_BAD_PROVIDER even when the flags
    // would be refused.
    if (!phProv) return NTE_BAD_PROVIDER;
    if (dwFlags & kRefusedAcquireFlags) return NTE_BAD_FLAGS;
    // A verification context names no container, and there is no default one.
    if (!szContainer) return NTE_BAD_KEYSET;
    return CspContexts::instance().acquire(widened(szContainer), *phProv);
}

DWORD releaseContext(HCRYPTPROV hProv) {
    // Handle 0 is never handed out, so it is rejected before the lookup.
    if (hProv == 0) return ERROR_INVALID_HANDLE;
    // The context is not removed: it stays until the process ends, and acquiring the same
    // container again returns this handle.
    if (!CspContexts::instance().find(hProv)) return NTE_BAD_UID;
    return ERROR_SUCCESS;
}

DWORD getProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pcbDataLen, DWORD dwFlags) {
    const model::KeyReference* keyReference = CspContexts::instance().find(hProv);
    if (!keyReference) return NTE_BAD_PROVIDER;
    if (!pcbDataLen) return ERROR_INVALID_PARAMETER;
    // A parameter with none of the known bits gives NTE_BAD_TYPE, even if the flags are also
    // refused; otherwise any refused flag bit gives NTE_BAD_FLAGS. For example, dwParam 0x40
    // shares no bit with 0x3F and gives NTE_BAD_TYPE.
    if (!(dwParam & kKnownParamBits) || (dwFlags & kRefusedParamFlags)) {
        *pcbDataLen = 0;
        return (dwParam & kKnownParamBits) ? NTE_BAD_FLAGS : NTE_BAD_TYPE;
    }
    switch (dwParam) {
        case PP_CONTAINER:
        case PP_UNIQUE_CONTAINER: {
            const std::string name = containerName(*keyReference);
            // A null buffer is a size query, and the reported size counts the terminating null.
            if (!pbData) {
                *pcbDataLen = static_cast<DWORD>(name.size());
                return ERROR_SUCCESS;
            }
            return deliver(name.data(), static_cast<DWORD>(name.size()), pbData, pcbDataLen);
        }
        case PP_IMPTYPE:
            if (!pbData) {
                *pcbDataLen = sizeof kImplementationType;
                return ERROR_SUCCESS;
            }
            return deliver(&kImplementationType, sizeof kImplementationType, pbData, pcbDataLen);
        case PP_ENUMALGS:
        case PP_ENUMALGS_EX:
            // The size query reports room for one PROV_ENUMALGS record, but a read with a buffer
            // returns no record.
            if (!pbData) {
                *pcbDataLen = sizeof(PROV_ENUMALGS);
                return ERROR_SUCCESS;
            }
            // Algorithms are not enumerated: the enumeration ends at once.
            *pcbDataLen = 0;
            return ERROR_NO_MORE_ITEMS;
        default:
            *pcbDataLen = 0;
            // An unlisted parameter that passes the bit check succeeds as a size query of 0 bytes
            // but fails with NTE_BAD_TYPE when a buffer is given.
            return pbData ? NTE_BAD_TYPE : ERROR_SUCCESS;
    }
}

DWORD getUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
    if (!CspContexts::instance().find(hProv)) return NTE_BAD_UID;
    // Any nonzero key spec is accepted. The key handle equals the context handle, which checkKey
    // in the key functions depends on.
    if (dwKeySpec == 0) return NTE_BAD_KEY;
    if (!phUserKey) return ERROR_INVALID_PARAMETER;
    *phUserKey = hProv;
    return ERROR_SUCCESS;
}

}  // namespace zentrak::provider::capi
