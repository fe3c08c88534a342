#pragma once
// The key storage provider's process-wide handles. A provider handle owns an identity loaded for it
// alone; a key handle wraps one key reference of its provider's identity, keeps that identity alive,
// and remembers whether a signature is waiting for the prompt function.
#include <atomic>
#include <memory>

#include "HandleTable.h"
#include "platform/ncrypt.h"
#include "zentrak/model/KeyReference.h"
#include "zentrak/model/Zentrak.h"
#include "zentrak/provider/KeyRefWithPrompt.h"

namespace zentrak::provider::ksp {

struct KspProvider {
    std::shared_ptr<model::Zentrak> identity;
};

struct KspKey {
    KspKey(NCRYPT_PROV_HANDLE provider, std::shared_ptr<model::Zentrak> identity,
           model::KeyReference* keyReference)
        : provider(provider),
          identity(std::move(identity)),
          keyReference(keyReference),
          prompt(keyReference) {}

    const NCRYPT_PROV_HANDLE provider;
    const std::shared_ptr<model::Zentrak> identity;
    model::KeyReference* const keyReference;
    KeyRefWithPrompt prompt;
    // A signature answered NTE_UI_REQUIRED and the prompt function has not run since.
    std::atomic<bool> promptPending{false};
};

HandleTable<KspProvider>& kspProviders();
HandleTable<KspKey>& kspKeys();

// The key when both handles are known and the key was opened on that provider; null otherwise.
std::shared_ptr<KspKey> findKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key);

}  // namespace zentrak::provider::ksp
