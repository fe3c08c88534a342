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
    // Turns the missing-installation error into null, so the callers can simply skip phones.
    try {
        return &zentrak.activePavistoInstallation();
    } catch (const ActiveInstallationNotFound&) {
        return nullptr;
    }
}

// The stored record of an installation of this identity.
PavistoInstallation* sameInstallation(Zentrak& zentrak, const PavistoInstallation& installation) {
    // Matches on both TargetUrl and InstallationCode. Returns null when the file's copy has no
    // such record.
    for (PavistoInstallation& stored : zentrak.PavistoInstallations)
        if (stored.TargetUrl == installation.TargetUrl &&
            stored.InstallationCode == installation.InstallationCode)
            return &stored;
    return nullptr;
}

bool sameAccount(const LumoraInstallation& a, const LumoraInstallation& b) {
    // Accounts are the same when service, user and organisation agree; no other field is compared.
    return a.TargetUrl == b.TargetUrl && a.UserID == b.UserID && a.OrganizationID == b.OrganizationID;
}

}  // namespace

std::u16string newInstallationKeyName() {
    boost::uuids::random_generator generate;  // the system's cryptographic random source
    // Gives "Zentrak." followed by a random UUID in its 36-character hyphenated text form, so each
    // new key gets a fresh name.
    return u"Zentrak." + toWide(boost::uuids::to_string(generate()));
}

// When an identity file exists, its installation key is kept and only the key's public part is
// read. Otherwise a new 2048-bit key is created in the user's key store before the service is
// asked. On failure the result carries the service's message and condition, no identity is
// returned and the file is not written.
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
    // An ONLINE answer that carries a message also counts as refused.
    if (created.condition != NetworkCondition::ONLINE || !created.message.empty()) {
        result.message = std::move(created.message);
        result.condition = created.condition;
        return result;
    }
    identity->PavistoInstallations.push_back(std::move(created.installation));
    // Links the new record to this identity before it is copied into the file.
    identity->PavistoInstallations.back().setOwner(identity.get());
    identity->DesktopInfo = desktopInfo;
    // Merged into the current file, so phones and accounts saved meanwhile are kept. With no file
    // yet, the new identity is written whole.
    updateIdentityFile(*identity, [&](Zentrak& current) {
        if (current.PrivateKeyReference != identity->PrivateKeyReference) {
            // A file made meanwhile with another key, which this registration does not use.
            current.PrivateKeyReference = identity->PrivateKeyReference;
            // The other key's registrations are dropped together with it.
            current.PavistoInstallations.clear();
            current.LumoraInstallations.clear();
        }
        current.DesktopInfo = desktopInfo;
        // Appended, so a record already stored for the same service is not replaced.
        current.PavistoInstallations.push_back(identity->PavistoInstallations.back());
    });
    result.identity = std::move(identity);
    return result;
}

OperationResult Zentrak::registerLumoraInstallation(const LumoraCredentials& credentials) {
    LumoraRegistrationResult registered =
        LumoraInstallation::loginAndRegister(credentials, PrivateKeyReference, DesktopInfo);
    // A failed login or registration passes its message and condition on unchanged, and nothing is
    // stored.
    if (!registered.succeeded()) return OperationResult{registered.message, registered.condition};
    if (!registered.installation) return OperationResult{kLumoraNotRegistered, NetworkCondition::ONLINE};

    registered.installation->setOwner(this);
    // Fetched before saving, so that the written record carries the mode when the fetch succeeds.
    registered.installation->fetchPhoneStatus();  // on success the mode becomes "local"
    LumoraInstallations.push_back(registered.installation);
    // The same shared record goes into the freshly read copy, so the file receives exactly what
    // this identity holds.
    updateIdentityFile(
        *this, [&](Zentrak& current) { current.LumoraInstallations.push_back(registered.installation); });
    return OperationResult{};
}

OperationResult Zentrak::refreshCertificates() {
    bool updated = false;
    // Phones are skipped when there is no active Pavisto installation.
    if (PavistoInstallation* installation = findActivePavistoInstallation(*this)) {
        const RefreshResult phones = installation->listCertificates();
        // The first failure is returned at once. Nothing is saved then, even for lists already
        // updated in memory.
        if (!phones.succeeded()) return phones;
        // Only UPDATED counts. A successful answer that changed nothing leaves both the file and
        // the store alone.
        updated = phones.status == RefreshStatus::UPDATED;
    }
    for (LumoraInstallation* installation : activeLumoraInstallations()) {
        const RefreshResult wallet = installation->fetchWallet();
        if (!wallet.succeeded()) return wallet;
        updated = updated || wallet.status == RefreshStatus::UPDATED;
    }
    if (updated) {
        // Only the refreshed lists are copied into the file's copy: the active installation's
        // devices and hierarchies, and each active account's wallet. Everything else in the file
        // stays as it is.
        updateIdentityFile(*this, [&](Zentrak& current) {
            // The source is looked up on this identity, not on current; sameInstallation then
            // finds the matching stored record.
            if (PavistoInstallation* installation = findActivePavistoInstallation(*this)) {
                if (PavistoInstallation* stored = sameInstallation(current, *installation)) {
                    stored->Devices = installation->Devices;
                    stored->Hierarchies = installation->Hierarchies;
                }
            }
            for (LumoraInstallation* installation : activeLumoraInstallations())
                for (const std::shared_ptr<LumoraInstallation>& stored : current.LumoraInstallations)
                    if (sameAccount(*stored, *installation)) stored->Wallet = installation->Wallet;
        });
        // Runs after the file was written, from this identity's key references.
        syncSystemStore(keyReferences());
    }
    return OperationResult{};
}

void Zentrak::resetSyncState() {
    // The same reset runs on memory and on the file's copy. Without an active Pavisto installation
    // it raises before anything is saved.
    const auto reset = [](Zentrak& zentrak) {
        PavistoInstallation& installation = zentrak.activePavistoInstallation();
        installation.Hierarchies.Expires = 0;
        installation.Hierarchies.LastModified.clear();
        installation.Devices.LastModified.clear();
        for (LumoraInstallation* lumora : zentrak.activeLumoraInstallations())
            lumora->Wallet->LastModified.clear();
    };
    reset(*this);
    updateIdentityFile(*this, reset);
}

bool Zentrak::renameKeyGroup(const KeyGroup& group, const std::u16string& newName) {
    const auto* device = dynamic_cast<const Device*>(&group);
    // Wallets cannot be renamed: the call returns false and saves nothing.
    if (!device) return false;
    bool changed = false;
    // renamed is the answer given to the caller; changed alone decides whether the file is
    // written.
    const bool renamed = activePavistoInstallation().renameDevice(*device, newName, changed);
    if (changed) {
        updateIdentityFile(*this, [&](Zentrak& current) {
            bool ignored = false;
            // The rename is repeated on the file's copy. Its own changed flag is not needed,
            // because the file is written anyway.
            current.activePavistoInstallation().renameDevice(*device, newName, ignored);
        });
    }
    return renamed;
}

OperationResult Zentrak::unregisterKeyGroup(const KeyGroup& group) {
    if (const auto* device = dynamic_cast<const Device*>(&group)) {
        // A confirmed removal drops the device (and so the group itself).
        const std::u16string hash = device->Hash;  // the device goes with a confirmed removal
        const OperationResult cancelled = activePavistoInstallation().cancelAuthorization(*device);
        if (cancelled.succeeded()) {
            updateIdentityFile(*this, [&](Zentrak& current) {
                // The device is dropped from the file's copy by Hash, which stays valid even
                // though the device object may be gone.
                DeviceList& devices = current.activePavistoInstallation().Devices;
                auto& list = devices.devices;
                list.erase(std::remove_if(
                               list.begin(), list.end(),
                               [&](const std::shared_ptr<Device>& stored) { return stored->Hash == hash; }),
                           list.end());
                // The cleared mark makes the next refresh fetch the full device list.
                devices.LastModified.clear();
            });
        }
        return cancelled;
    }
    if (const auto* wallet = dynamic_cast<const Wallet*>(&group)) {
        LumoraInstallation* owner = nullptr;
        // The wallet's owner must be one of the active installations, compared by address.
        for (LumoraInstallation* installation : activeLumoraInstallations())
            if (installation == wallet->owner) owner = installation;
        if (!owner) throw ActiveInstallationNotFound("Wallet não encontrada");

        const OperationResult invalidated = owner->invalidateWallet();
        const bool removed = invalidated.succeeded();
        if (removed) {
            // A copy: the owner itself goes with the installations removed.
            const std::shared_ptr<LumoraInstallation> account = LumoraInstallation::create();
            // Only the fields that sameAccount compares are copied.
            account->TargetUrl = owner->TargetUrl;
            account->UserID = owner->UserID;
            account->OrganizationID = owner->OrganizationID;
            const auto removeAccount = [&](Zentrak& zentrak) {
                auto& list = zentrak.LumoraInstallations;
                list.erase(std::remove_if(list.begin(), list.end(),
                                          [&](const std::shared_ptr<LumoraInstallation>& installation) {
                                              return sameAccount(*installation, *account);
                                          }),
                           list.end());
            };
            // The account is removed from memory first, then from the file, by the same rule.
            removeAccount(*this);
            updateIdentityFile(*this, removeAccount);
        } else {
            // On failure the file is still rewritten, from its current contents and with no
            // change.
            updateIdentityFile(*this, [](Zentrak&) {});
        }
        // Nothing else would take the account's certificates out of the store: no refresh of the
        // remaining lists reports a change for them.
        if (removed) syncSystemStore(keyReferences());
        return invalidated;
    }
    // A group that is neither a phone nor a wallet gets OFFLINE with an empty message, and nothing
    // is saved.
    return OperationResult{"", NetworkCondition::OFFLINE};
}

void Zentrak::refreshPushStatus() {
    // Each account without a mode asks once. The modes found stay in memory and are not written to
    // the file here.
    for (LumoraInstallation* installation : activeLumoraInstallations())
        if (installation->AuthorizationMode.empty()) installation->fetchPhoneStatus();
}

}  // namespace zentrak::model
