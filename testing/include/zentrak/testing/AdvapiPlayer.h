#pragma once
// Plays advapi32 for the CryptoAPI service provider: it finds the provider's image the way CryptoAPI
// does, from the registration under HKEY_LOCAL_MACHINE (as DllRegisterServer wrote it in the current
// ZENTRAK_ROOT), loads it and calls its CP functions with what advapi32 passes: 8-bit container
// names, the caller's flags and a VTableProvStruc. Every call reports its BOOL result and, after
// FALSE, the thread's last error as the provider left it.
#include <string>
#include <vector>

#include "platform/capi.h"
#include "platform/cspdk.h"

namespace zentrak::testing {

struct CspOutcome {
    bool ok = false;
    DWORD error = 0;  // the last error after FALSE; 0 after TRUE
};

class AdvapiPlayer {
public:
    // Throws std::runtime_error when the provider is not registered or its image does not load.
    AdvapiPlayer();
    ~AdvapiPlayer();
    AdvapiPlayer(const AdvapiPlayer&) = delete;
    AdvapiPlayer& operator=(const AdvapiPlayer&) = delete;

    // The "Image Path" the registration names.
    const std::string& imagePath() const { return imagePath_; }

    CspOutcome acquireContext(HCRYPTPROV& context, const char* container, DWORD flags = 0);
    CspOutcome releaseContext(HCRYPTPROV context, DWORD flags = 0);
    CspOutcome getProvParam(HCRYPTPROV context, DWORD param, BYTE* data, DWORD* length, DWORD flags = 0);
    CspOutcome getUserKey(HCRYPTPROV context, DWORD keySpec, HCRYPTKEY& key);
    CspOutcome createHash(HCRYPTPROV context, ALG_ID algorithm, HCRYPTHASH& hash, DWORD flags = 0);
    CspOutcome hashData(HCRYPTPROV context, HCRYPTHASH hash, const std::string& data, DWORD flags = 0);
    CspOutcome getHashParam(HCRYPTPROV context, HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length,
                            DWORD flags = 0);
    CspOutcome setHashParam(HCRYPTPROV context, HCRYPTHASH hash, DWORD param, const BYTE* data,
                            DWORD flags = 0);
    CspOutcome signHash(HCRYPTPROV context, HCRYPTHASH hash, DWORD keySpec, BYTE* signature, DWORD* length,
                        DWORD flags = 0);
    CspOutcome destroyHash(HCRYPTPROV context, HCRYPTHASH hash);
    CspOutcome duplicateHash(HCRYPTPROV context, HCRYPTHASH hash, HCRYPTHASH& copy);
    CspOutcome exportKey(HCRYPTPROV context, HCRYPTKEY key, DWORD blobType, BYTE* data, DWORD* length,
                         DWORD flags = 0);
    CspOutcome getKeyParam(HCRYPTPROV context, HCRYPTKEY key, DWORD param, BYTE* data, DWORD* length,
                           DWORD flags = 0);
    CspOutcome setKeyParam(HCRYPTPROV context, HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags = 0);
    CspOutcome duplicateKey(HCRYPTPROV context, HCRYPTKEY key, HCRYPTKEY& copy);

    // The hash's value (HP_HASHVAL with the size query first).
    std::vector<BYTE> hashValue(HCRYPTPROV context, HCRYPTHASH hash, CspOutcome& outcome);
    // A signature as CryptoAPI hands it out (little-endian), with the size query first.
    std::vector<BYTE> signature(HCRYPTPROV context, HCRYPTHASH hash, CspOutcome& outcome,
                                DWORD keySpec = AT_SIGNATURE);

    // Any exported function by name; null when it is not exported.
    void* function(const char* name) const;

private:
    template <typename Function>
    Function resolve(const char* name) const;

    std::string imagePath_;
    void* library_ = nullptr;
};

}  // namespace zentrak::testing
