// The registration exports.
#include "platform/winerror.h"
#include "zentrak/provider/Exports.h"
#include "zentrak/provider/Registration.h"

namespace provider = zentrak::provider;

extern "C" {

// Each export below forwards to its provider:: counterpart and turns any C++ exception into a
// failure code, so that no exception crosses the C boundary.
HRESULT DllRegisterServer() {
    try {
        return provider::dllRegisterServer();
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT DllUnregisterServer() {
    try {
        return provider::dllUnregisterServer();
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT RegisterProviders() {
    try {
        return provider::registerProviders();
    } catch (...) {
        return E_FAIL;
    }
}

// Unlike the HRESULT exports, this one reports a failure as a Win32 error code cast to LONG.
LONG UnregisterProviders() {
    try {
        return provider::unregisterProviders();
    } catch (...) {
        return static_cast<LONG>(ERROR_INVALID_FUNCTION);
    }
}

// Returns 0 when verification throws, so a caller cannot tell an exception apart from a zero
// result from verifyProvidersInstalled.
int VerifyProvidersInstalled() {
    try {
        return provider::verifyProvidersInstalled();
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
