#include <exception>
#include <string>

#include "Approval.h"
#include "ksp/KspFunctions.h"
#include "ksp/KspHandles.h"
#include "platform/winerror.h"

namespace zentrak::provider::ksp {

namespace {

// Runs the key's approval; false when the user did not approve.
bool approved(KspKey& key) {
    try {
        return approve(key.prompt);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

SECURITY_STATUS promptUser(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, LPCWSTR pszOperation) {
    const std::shared_ptr<KspKey> key = findKey(hProvider, hKey);
    // Whatever happens now, the key no longer waits for a prompt.
    const bool pending = key && key->promptPending.exchange(false);
    if (!pszOperation || std::u16string(pszOperation) != NCRYPT_SIGN_HASH_OPERATION) {
        return kspStatus(NTE_NOT_SUPPORTED);
    }
    if (!key) return kspStatus(NTE_INVALID_HANDLE);
    // Only a key whose signature asked for it is prompted for.
    if (!pending) return kspStatus(NTE_BAD_KEY_STATE);
    return approved(*key) ? ERROR_SUCCESS : kspStatus(NTE_USER_CANCELLED);
}

}  // namespace zentrak::provider::ksp
