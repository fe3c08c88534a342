/*
 * Handles the DLL's process and thread notifications. On process attach it logs, turns off
 * per-thread notifications, keeps the module handle in an atomic for moduleHandle to read,
 * registers the dialog resources from this module and arranges OpenSSL's per-thread cleanup. Every
 * other notification is only logged, and each case returns TRUE.
 */
#include "zentrak/provider/Module.h"

#include <openssl/crypto.h>

#include <atomic>

#include "platform/forksafe.h"
#include "platform/module.h"
#include "zentrak/provider/DialogResources.h"
#include "zentrak/provider/Log.h"

namespace zentrak::provider {

namespace {
// Null until a handle is stored; atomic so that any thread can read it.
std::atomic<HMODULE> kept{nullptr};
}

HMODULE moduleHandle() {
    return kept.load();
}

void setModuleHandle(HMODULE module) {
    kept.store(module);
}

BOOL dllMain(HINSTANCE module, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            writeLog("DLL_PROCESS_ATTACH");
            DisableThreadLibraryCalls(module);
            setModuleHandle(module);
            registerDialogResources(module);
            // OpenSSL's tidying of an ending thread must not be cut by a fork in another thread.
            platform::cleanUpAtThreadExit(&OPENSSL_thread_stop);
            break;
        case DLL_PROCESS_DETACH:
            writeLog("DLL_PROCESS_DETACH");
            break;
        case DLL_THREAD_ATTACH:
            writeLog("DLL_THREAD_ATTACH");
            break;
        case DLL_THREAD_DETACH:
            writeLog("DLL_THREAD_DETACH");
            break;
        default:
            break;
    }
    return TRUE;
}

}  // namespace zentrak::provider
