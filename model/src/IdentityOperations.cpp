// The operations that change an identity as a whole: registering this computer, linking a Lumora
// account, refreshing every key group's certificates (and mirroring them into the user's store),
// forcing full answers at the next refresh, renaming and unregistering key groups, and completing the
// authorisation mode of linked accounts. They decide when the identity file is saved.
#include "zentrak/model/IdentityOperations.h"

#include <algorithm>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "varn/signer/SystemRepository.h"
#include "zentrak/model/CreateOnServerResult.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/LumoraClient.h"
#include "zentrak/model/SystemStoreSync.h"
#include "zentrak/model/Text.h"

namespace zentrak::model {

namespace {

constexpr std::uint32_t kInstallationKeyBits = 2048;

// A registration that reports success but brought no installation back.
const char* const kLumoraNotRegistered = "A conta Lumora não foi registrada neste computador.";

// The active Pavisto installation, or none.
PavistoInstallation* findActivePavistoInstallation(Zentrak& zentrak) {
    try {
        return &zentrak.activePavistoInstallation();
    } catch (const ActiveInstallationNotFound&) {
        return nullptr;
    }
}

}  // namespace

std::u16string newInstallationKeyName() {
    boost::uuids::random_generator generate;  // the system's cryptographic random source
    return u"Zentrak." + toWide(boost::uuids::to_string(generate()));
}

CreateInstallationResult createPavistoInstallation(const DesktopInfo& desktopInfo) {
    varn::signer::SystemRepository repository;
    std::unique_ptr<Zentrak> identity;
    varn::signer::PublicKey publicKey;
    if (identityFileExists()) {
        bool changed = false;
        identity = loadIdentityFile(changed);
        publicKey = repository.publicKey(identity->PrivateKeyReference);
    } else {
        const std::u16string keyName = newInstallationKeyName();
        publicKey = repository.createKey(keyName, kInstallationKeyBits);
        identity = std::make_unique<Zentrak>();
        identity->PrivateKeyReference = keyName;
    }

    CreateOnServerResult created = PavistoInstallation::createOnServer(desktopInfo, publicKey.toPem());
    CreateInstallationResult result;
    if (created.condition != NetworkCondition::ONLINE || !created.message.empty()) {
        result.message = std::move(created.message);
        result.condition = created.condition;
        return result;
    }
    identity->PavistoInstallations.push_back(std::move(created.installation));
    identity->PavistoInstallations.back().setOwner(identity.get());
    identity->DesktopInfo = desktopInfo;
    saveIdentityFile(*identity);
    result.identity = std::move(identity);
    return result;
}

OperationResult Zentrak::registerLumoraInstallation(const LumoraCredentials& credentials) {
    LumoraRegistrationResult registered =
        LumoraInstallation::loginAndRegister(credentials, PrivateKeyReference, DesktopInfo);
    if (!registered.succeeded()) return OperationResult{registered.message, registered.condition};
    if (!registered.installation) return OperationResult{kLumoraNotRegistered, NetworkCondition::ONLINE};

    registered.installation->setOwner(this);
    registered.installation->fetchPhoneStatus();  // on success the mode becomes "local"
    LumoraInstallations.push_back(registered.installation);
    saveIdentityFile(*this);
    return OperationResult{};
}

OperationResult Zentrak::refreshCertificates() {
    bool updated = false;
    if (PavistoInstallation* installation = findActivePavistoInstallation(*this)) {
        const RefreshResult phones = installation->listCertificates();
        if (!phones.succeeded()) return phones;
        updated = phones.status == RefreshStatus::UPDATED;
    }
    for (LumoraInstallation* installation : activeLumoraInstallations()) {
        const RefreshResult wallet = installation->fetchWallet();
        if (!wallet.succeeded()) return wallet;
        updated = updated || wallet.status == RefreshStatus::UPDATED;
    }
    if (updated) {
        saveIdentityFile(*this);
        syncSystemStore(keyReferences());
    }
    return OperationResult{};
}

void Zentrak::resetSyncState() {
    PavistoInstallation& installation = activePavistoInstallation();
    installation.Hierarchies.Expires = 0;
    installation.Hierarchies.LastModified.clear();
    installation.Devices.LastModified.clear();
    for (LumoraInstallation* lumora : activeLumoraInstallations()) lumora->Wallet->LastModified.clear();
    saveIdentityFile(*this);
}

bool Zentrak::renameKeyGroup(const KeyGroup& group, const std::u16string& newName) {
    const auto* device = dynamic_cast<const Device*>(&group);
    if (!device) return false;
    bool changed = false;
    const bool renamed = activePavistoInstallation().renameDevice(*device, newName, changed);
    if (changed) saveIdentityFile(*this);
    return renamed;
}

OperationResult Zentrak::unregisterKeyGroup(const KeyGroup& group) {
    if (const auto* device = dynamic_cast<const Device*>(&group)) {
        // A confirmed removal drops the device (and so the group itself).
        const OperationResult cancelled = activePavistoInstallation().cancelAuthorization(*device);
        if (cancelled.succeeded()) saveIdentityFile(*this);
        return cancelled;
    }
    if (const auto* wallet = dynamic_cast<const Wallet*>(&group)) {
        LumoraInstallation* owner = nullptr;
        for (LumoraInstallation* installation : activeLumoraInstallations())
            if (installation == wallet->owner) owner = installation;
        if (!owner) throw ActiveInstallationNotFound("Wallet não encontrada");

        const OperationResult invalidated = owner->invalidateWallet();
        const bool removed = invalidated.succeeded();
        if (removed) {
            // Copies: the owner itself goes with the installations removed.
            const std::u16string targetUrl = owner->TargetUrl;
            const std::u16string userId = owner->UserID;
            const std::u16string organizationId = owner->OrganizationID;
            auto& list = LumoraInstallations;
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const std::shared_ptr<LumoraInstallation>& installation) {
                                          return installation->TargetUrl == targetUrl &&
                                                 installation->UserID == userId &&
                                                 installation->OrganizationID == organizationId;
                                      }),
                       list.end());
        }
        saveIdentityFile(*this);
        // Nothing else would take the account's certificates out of the store: no refresh of the
        // remaining lists reports a change for them.
        if (removed) syncSystemStore(keyReferences());
        return invalidated;
    }
    return OperationResult{"", NetworkCondition::OFFLINE};
}

void Zentrak::refreshPushStatus() {
    for (LumoraInstallation* installation : activeLumoraInstallations())
        if (installation->AuthorizationMode.empty()) installation->fetchPhoneStatus();
}

}  // namespace zentrak::model
