// The CNG key storage provider export.
#include "platform/winerror.h"
#include "zentrak/provider/Exports.h"

extern "C" NTSTATUS GetKeyStorageInterface(LPCWSTR, NCRYPT_KEY_STORAGE_FUNCTION_TABLE**, DWORD) {
    return static_cast<NTSTATUS>(NTE_NOT_SUPPORTED);
}
