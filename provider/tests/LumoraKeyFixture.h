#pragma once
// A loaded identity with one linked Lumora account whose wallet holds one key, against the fake Lumora
// services; the process-wide session-token cache starts and ends empty.
#include <stdexcept>
#include <string>
#include <vector>

#include "LumoraTestSupport.h"
#include "SignatureCheck.h"
#include "zentrak/model/LumoraInstallation.h"
#include "zentrak/model/Wallet.h"
#include "zentrak/provider/SessionTokenCache.h"

namespace zentrak::provider::test {

class LumoraKeyFixture : public model::test::LumoraTest {
protected:
    explicit LumoraKeyFixture(const std::u16string& authorizationMode = u"local")
        : user(fake.addUser(fastUser())), installation(linkAccount()) {
        const model::RefreshResult fetched = installation.fetchWallet();
        if (fetched.status != model::RefreshStatus::UPDATED)
            throw std::runtime_error("wallet: " + fetched.message);
        installation.AuthorizationMode = authorizationMode;
        SessionTokenCache::instance().clear();
    }
    ~LumoraKeyFixture() override { SessionTokenCache::instance().clear(); }

    model::KeyReference& key() { return installation.Wallet->KeyReferences.at(0); }

    // A copy of the key that belongs to no identity: its sessions and signatures fail at once.
    model::KeyReference detachedKey() {
        model::KeyReference copy = key();
        copy.ptrZentrak_ = nullptr;
        return copy;
    }

    // Whether output holds the wallet key's signature of hash.
    bool signedByKey() const {
        return model::test::signatureVerifies(user.keys.at(0).certificate.get(), "SHA256", hash, output);
    }

    const zentrak::testing::FakeLumoraUser user;
    model::LumoraInstallation& installation;
    const std::vector<uint8_t> hash = model::test::sha256Of("documento");
    std::vector<uint8_t> output = std::vector<uint8_t>(128, 0);
};

}  // namespace zentrak::provider::test
