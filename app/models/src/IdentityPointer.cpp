#include "zentrak/app/IdentityPointer.h"

#include <mutex>
#include <vector>

namespace zentrak::app {

void registerIdentityPointer() {
    qRegisterMetaType<zentrak::model::Zentrak*>("zentrak::model::Zentrak*");
}

zentrak::model::Zentrak* keepIdentity(std::unique_ptr<zentrak::model::Zentrak> identity) {
    // Never freed: a job may still use an identity while the process exits.
    static auto* const mutex = new std::mutex;
    static auto* const kept = new std::vector<std::unique_ptr<zentrak::model::Zentrak>>;
    if (!identity) return nullptr;
    std::lock_guard<std::mutex> lock(*mutex);
    kept->push_back(std::move(identity));
    return kept->back().get();
}

}  // namespace zentrak::app
