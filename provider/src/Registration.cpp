/*
 * Registers and removes the provider in two places: a CryptoAPI provider key under
 * HKEY_LOCAL_MACHINE that holds the module's path, its type and SigInFile, and a CNG key storage
 * provider registered through BCrypt and added to the local key storage context. When any step of
 * the CryptoAPI registration fails, both parts are undone. Failures are written to the log and
 * turned into HRESULTs.
 */
#include "zentrak/provider/Registration.h"

#include <string>

#include "platform/bcrypt.h"
#include "platform/lasterror.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/winerror.h"
#include "zentrak/provider/Log.h"
#include "zentrak/provider/Module.h"

namespace zentrak::provider {

namespace {

constexpr DWORD kPathCapacity = 520;

// Removes the CryptoAPI subkey, opening its parent with create semantics. Returns the status of opening
// the parent when that failed, else that of closing it; a failed deletion is not reported.
LONG removeCspKey() {
    HKEY parent = nullptr;
    DWORD disposition = 0;
    const LONG opened =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProviderParentKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &parent, &disposition);
    if (opened != ERROR_SUCCESS) return opened;
    RegDeleteKeyW(parent, kProviderName);
    return RegCloseKey(parent);
}

LONG setDword(HKEY key, const WCHAR* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Writes the CryptoAPI key; logs the failing step and returns its HRESULT, or S_OK.
HRESULT writeCspKey(HKEY& parent, HKEY& subkey) {
    const HMODULE module = moduleHandle();
    if (!module) {
        writeLog("GetInstanceHandle falhou");
        return hresultFromStatus(static_cast<LONG>(ERROR_INVALID_HANDLE));
    }
    WCHAR path[kPathCapacity] = {};
    const DWORD length = GetModuleFileNameW(module, path, kPathCapacity);
    // A path cut to the buffer's size would register a file that does not exist.
    if (length == 0 || length >= kPathCapacity) {
        // A zero length carries the Win32 error, and a full buffer gets ERROR_INSUFFICIENT_BUFFER.
        // If the last error is 0, hresultFromStatus yields S_OK, which is turned into E_FAIL so
        // that the step still fails.
        const DWORD error = length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
        writeLog("GetModuleFileName falhou");
        const HRESULT result = hresultFromStatus(static_cast<LONG>(error));
        return result == S_OK ? E_FAIL : result;
    }
    DWORD disposition = 0;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProviderParentKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &parent, &disposition);
    if (status != ERROR_SUCCESS) {
        // Handles are cleared on failure so that registerCSPProvider closes only the ones that
        // were opened.
        parent = nullptr;
        writeLog("RegCreateKeyEx falhou");
        return hresultFromStatus(status);
    }
    status = RegCreateKeyExW(parent, kProviderName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, &subkey, &disposition);
    if (status != ERROR_SUCCESS) {
        subkey = nullptr;
        writeLog("RegCreateKeyEx (2) falhou");
        return hresultFromStatus(status);
    }
    // The parent is closed as soon as the subkey is open. It is set to null even when closing
    // fails, so it is not closed a second time.
    status = RegCloseKey(parent);
    parent = nullptr;
    if (status != ERROR_SUCCESS) {
        writeLog("RegCloseKey falhou");
        return hresultFromStatus(status);
    }
    // The size includes the terminating null: a path of 40 characters is stored as 41 * 2 = 82
    // bytes.
    status = RegSetValueExW(subkey, u"Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                            (length + 1) * sizeof(WCHAR));
    if (status != ERROR_SUCCESS) {
        writeLog("RegSetValueEx falhou");
        return hresultFromStatus(status);
    }
    status = setDword(subkey, u"Type", kProviderType);
    if (status != ERROR_SUCCESS) {
        writeLog("RegSetValueEx (2) falhou");
        return hresultFromStatus(status);
    }
    status = setDword(subkey, u"SigInFile", 0);
    if (status != ERROR_SUCCESS) {
        writeLog("RegSetValueEx (3) falhou");
        return hresultFromStatus(status);
    }
    status = RegCloseKey(subkey);
    subkey = nullptr;
    if (status != ERROR_SUCCESS) {
        writeLog("RegCloseKey (2) falhou");
        return hresultFromStatus(status);
    }
    return S_OK;
}

}  // namespace

// Zero and negative values are returned unchanged, as S_OK or as an HRESULT already. A positive
// Win32 code keeps its low 16 bits under 0x80070000, so 5 (ERROR_ACCESS_DENIED) becomes
// 0x80070005.
HRESULT hresultFromStatus(LONG status) {
    if (status <= 0) return status;
    return static_cast<HRESULT>(0x80070000u | (static_cast<DWORD>(status) & 0xFFFFu));
}

HRESULT registerCSPProvider() {
    writeLog("registerCSPProvider");
    HKEY parent = nullptr;
    HKEY subkey = nullptr;
    const HRESULT result = writeCspKey(parent, subkey);
    // On failure, the handles still open are closed, the CryptoAPI key is removed and the CNG
    // registration is removed as well; the returned code is that of the failed step.
    if (result == S_OK) return S_OK;
    if (subkey) RegCloseKey(subkey);
    if (parent) RegCloseKey(parent);
    writeLog("DllUnregisterServer");
    removeCspKey();
    writeLog("DllUnregisterServer", unregisterKSPProvider());
    return result;
}

HRESULT registerKSPProvider() {
    writeLog("registerKSPProvider");
    // The registration describes one user-mode image with one interface and one function, all
    // pointing into locals that last until the calls below return.
    WCHAR function[] = u"KEY_STORAGE";
    PWSTR functions[] = {function};
    CRYPT_INTERFACE_REG keyStorage{NCRYPT_KEY_STORAGE_INTERFACE, CRYPT_LOCAL, 1, functions};
    PCRYPT_INTERFACE_REG interfaces[] = {&keyStorage};
    std::u16string image = kProviderImageName;
    CRYPT_IMAGE_REG userMode{image.data(), 1, interfaces};
    CRYPT_PROVIDER_REG registration{0, nullptr, &userMode, nullptr};

    // CRYPT_OVERWRITE replaces an earlier registration of the same name. Each BCrypt failure is
    // logged with its NTSTATUS and reported as E_INVALIDARG.
    NTSTATUS status = BCryptRegisterProvider(kProviderName, CRYPT_OVERWRITE, &registration);
    if (status != STATUS_SUCCESS) {
        writeLog("BCryptRegisterProvider falhou (", status, ")");
        return E_INVALIDARG;
    }
    status = BCryptAddContextFunctionProvider(CRYPT_LOCAL, nullptr, NCRYPT_KEY_STORAGE_INTERFACE,
                                              kKeyStorageFunction, kProviderName, CRYPT_PRIORITY_BOTTOM);
    if (status != STATUS_SUCCESS) {
        writeLog("BCryptAddContextFunctionProvider falhou (", status, ")");
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT unregisterKSPProvider() {
    writeLog("unregisterKSPProvider");
    // Removal runs in the reverse order of registration, context function first and then the
    // provider; if the first step fails, the provider stays registered.
    NTSTATUS status = BCryptRemoveContextFunctionProvider(CRYPT_LOCAL, nullptr, NCRYPT_KEY_STORAGE_INTERFACE,
                                                          kKeyStorageFunction, kProviderName);
    if (status != STATUS_SUCCESS) {
        writeLog("BCryptRemoveContextFunctionProvider falhou (", status, ")");
        return E_INVALIDARG;
    }
    status = BCryptUnregisterProvider(kProviderName);
    if (status != STATUS_SUCCESS) {
        writeLog("BCryptUnregisterProvider falhou (", status, ")");
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT dllRegisterServer() {
    writeLog("DllRegisterServer");
    // The first failure's code is returned as it is; after a failed CryptoAPI part (which undid the
    // whole registration) the CNG part is not registered on its own.
    HRESULT result = registerCSPProvider();
    if (SUCCEEDED(result)) result = registerKSPProvider();
    writeLog("DllRegisterServer", result);
    return result;
}

HRESULT dllUnregisterServer() {
    writeLog("DllUnregisterServer");
    // The status of removing the CryptoAPI key is not used; only the CNG result is returned.
    removeCspKey();
    const HRESULT result = unregisterKSPProvider();
    writeLog("DllUnregisterServer", result);
    return result;
}

// CNG is registered first and its result is ignored, so only the CryptoAPI result is returned; a
// CryptoAPI failure then also unregisters the CNG provider that was just registered.
HRESULT registerProviders() {
    registerKSPProvider();
    return registerCSPProvider();
}

LONG unregisterProviders() {
    unregisterKSPProvider();
    return removeCspKey();
}

// Returns 1 only when the CNG provider is listed under its exact name and the key at kProviderKey
// opens with full access; any failure to enumerate or to open gives 0. The list is freed with
// BCryptFreeBuffer before the registry check.
int verifyProvidersInstalled() {
    ULONG size = 0;
    PCRYPT_PROVIDERS providers = nullptr;
    if (BCryptEnumRegisteredProviders(&size, &providers) != STATUS_SUCCESS) return 0;
    bool found = false;
    const std::u16string name = kProviderName;
    for (ULONG i = 0; i < providers->cProviders && !found; ++i) {
        found = providers->rgpszProviders[i] && name == providers->rgpszProviders[i];
    }
    BCryptFreeBuffer(providers);
    if (!found) return 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProviderKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
    RegCloseKey(key);
    return 1;
}

}  // namespace zentrak::provider
