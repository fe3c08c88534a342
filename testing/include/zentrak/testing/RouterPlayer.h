#pragma once
// Plays the CNG key storage router for the provider: it finds the key storage provider's image from its
// CNG registration (the registered file name, looked up in the folder where the system keeps such
// images), loads it, takes the function table through GetKeyStorageInterface and calls the table's
// entries as the router does. Signing follows the router's protocol: when the provider answers
// NTE_UI_REQUIRED, the router calls the prompt function for "NCryptSignHash" and signs again.
#include <string>
#include <vector>

#include "platform/ncrypt_provider.h"

namespace zentrak::testing {

class RouterPlayer {
public:
    // imageFolder: where registered images are looked up (System32 on Windows). Throws
    // std::runtime_error when the provider is not registered, does not load or gives no table.
    explicit RouterPlayer(const std::string& imageFolder);
    ~RouterPlayer();
    RouterPlayer(const RouterPlayer&) = delete;
    RouterPlayer& operator=(const RouterPlayer&) = delete;

    const NCRYPT_KEY_STORAGE_FUNCTION_TABLE& table() const { return *table_; }

    SECURITY_STATUS openProvider(NCRYPT_PROV_HANDLE& provider);
    SECURITY_STATUS openKey(NCRYPT_PROV_HANDLE provider, const std::u16string& keyName,
                            NCRYPT_KEY_HANDLE& key);
    // The property's value, with the size query first.
    SECURITY_STATUS keyProperty(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                const std::u16string& name, std::vector<BYTE>& value);
    // The RSA public blob, with the size query first.
    SECURITY_STATUS exportKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                              const std::u16string& blobType, std::vector<BYTE>& blob);

    struct Signing {
        SECURITY_STATUS status = 0;
        bool prompted = false;            // the provider asked for the prompt and the router ran it
        SECURITY_STATUS firstStatus = 0;  // the first signing call's answer
        std::vector<BYTE> signature;
    };
    // PKCS#1 version 1.5 over the hash named hashAlgorithm ("SHA256"...), as NCryptSignHash asks for it:
    // size query, signature, and after NTE_UI_REQUIRED the prompt and the signature again.
    Signing signHash(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key, const std::u16string& hashAlgorithm,
                     const std::vector<BYTE>& hash, DWORD flags = NCRYPT_PAD_PKCS1_FLAG);

private:
    void* library_ = nullptr;
    NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table_ = nullptr;
};

}  // namespace zentrak::testing
