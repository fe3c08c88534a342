/*
 * Keeps the provider's single identity and maps its key references to context handles. acquire
 * loads the identity on first need through identity(), finds the key by container name, and then,
 * under the mutex, hands out a handle or reuses the one already given for that key. find is the
 * reverse lookup that the CP functions use to validate a context. The stored key reference
 * pointers point into identity_, which is only assigned while it is still null.
 */
#include "capi/CspContexts.h"

#include <exception>

#include "ExceptionLog.h"
#include "ProviderIdentity.h"
#include "platform/forksafe.h"
#include "platform/winerror.h"
#include "zentrak/model/IdentityFile.h"

namespace zentrak::provider::capi {

// Contexts are the process's own: a child made by fork() starts without any and loads the identity
// again.
CspContexts& CspContexts::instance() {
    static platform::PerProcess<CspContexts> contexts;
    return contexts.get();
}

std::shared_ptr<model::Zentrak> CspContexts::identity() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The lock is released before loading, so a slow load does not block find on other
        // threads.
        if (identity_) return identity_;
    }
    // A missing installation is not cached, so the next call checks again.
    if (!model::hasInstallation()) return nullptr;
    std::shared_ptr<model::Zentrak> loaded = loadProviderIdentity();
    std::lock_guard<std::mutex> lock(mutex_);
    // Another thread may have loaded it meanwhile; the first one stays.
    if (!identity_) identity_ = std::move(loaded);
    return identity_;
}

DWORD CspContexts::acquire(const std::u16string& containerName, HCRYPTPROV& context) {
    std::shared_ptr<model::Zentrak> zentrak;
    try {
        zentrak = identity();
    } catch (const std::exception& failure) {
        logException("CPAcquireContext", failure);
        return NTE_BAD_KEYSET;
    }
    if (!zentrak) return NTE_BAD_KEYSET;
    model::KeyReference* keyReference = findKeyReferenceByName(*zentrak, containerName);
    if (!keyReference) return NTE_BAD_KEYSET;

    std::lock_guard<std::mutex> lock(mutex_);
    // Acquiring the same container twice returns the first handle. Both maps are filled together,
    // so find and this lookup stay in step.
    const auto known = contexts_.find(keyReference);
    if (known != contexts_.end()) {
        context = known->second;
        return ERROR_SUCCESS;
    }
    // Handles count up from 1, so 0 is never a valid context.
    context = ++last_;
    contexts_.emplace(keyReference, context);
    keys_.emplace(context, keyReference);
    return ERROR_SUCCESS;
}

model::KeyReference* CspContexts::find(HCRYPTPROV context) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = keys_.find(context);
    return found == keys_.end() ? nullptr : found->second;
}

}  // namespace zentrak::provider::capi
