#pragma once
// The private-key handle that SystemRepository hands out: a CNG key or a CryptoAPI key container.
#include "platform/capi.h"
#include "platform/ncrypt.h"
#include "varn/signer/Repository.h"

namespace varn::signer {

// Owns its handles and releases each once, when it is destroyed: ncryptKey when callerMustFree is set
// (a key that Windows hands out otherwise belongs to the certificate), cryptProvider always.
class WindowsPrivateKeyRef : public PrivateKeyHandle {
public:
    WindowsPrivateKeyRef() = default;
    WindowsPrivateKeyRef(NCRYPT_KEY_HANDLE ncryptKey, HCRYPTPROV cryptProvider, DWORD keySpec,
                         BOOL callerMustFree)
        : ncryptKey(ncryptKey),
          cryptProvider(cryptProvider),
          keySpec(keySpec),
          callerMustFree(callerMustFree) {}
    ~WindowsPrivateKeyRef() override;
    WindowsPrivateKeyRef(const WindowsPrivateKeyRef&) = delete;
    WindowsPrivateKeyRef& operator=(const WindowsPrivateKeyRef&) = delete;

    NCRYPT_KEY_HANDLE ncryptKey = 0;  // the key when it lives in CNG
    HCRYPTPROV cryptProvider = 0;     // the key's container when it lives in a CryptoAPI provider
    DWORD keySpec = 0;                // AT_KEYEXCHANGE, AT_SIGNATURE, or 0 for a key opened by name
    BOOL callerMustFree = FALSE;      // this reference releases ncryptKey
};

}  // namespace varn::signer
