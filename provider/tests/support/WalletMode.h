#pragma once
// Switches how the identity's Lumora wallets approve signatures ("local": PIN and one-time password;
// "push": approval on the phone), in the identity file of the current root.
#include <string>

#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/LumoraInstallation.h"
#include "zentrak/model/Zentrak.h"

namespace zentrak::provider::test {

inline void setWalletMode(const std::u16string& mode) {
    bool changed = false;
    const std::unique_ptr<model::Zentrak> identity = model::loadIdentityFile(changed);
    model::updateIdentityFile(*identity, [&](model::Zentrak& stored) {
        for (model::LumoraInstallation* wallet : stored.activeLumoraInstallations())
            wallet->AuthorizationMode = mode;
    });
}

}  // namespace zentrak::provider::test
