#pragma once
// The identity of one user: the computer's installation key, its description, its registrations at
// Tarvium desktop services and its linked Lumora accounts.
#include <memory>
#include <string>
#include <vector>

#include "zentrak/model/DesktopInfo.h"
#include "zentrak/model/LumoraInstallation.h"
#include "zentrak/model/OperationResult.h"
#include "zentrak/model/PavistoInstallation.h"

namespace zentrak::model {

class KeyGroup;
struct LumoraCredentials;

class Zentrak {
public:
    Zentrak() = default;
    // Every record of the identity points back at it: it never moves and is not copied.
    Zentrak(const Zentrak&) = delete;
    Zentrak& operator=(const Zentrak&) = delete;

    std::u16string PrivateKeyReference;  // the installation key in the user's key store
    zentrak::model::DesktopInfo DesktopInfo;
    std::vector<PavistoInstallation> PavistoInstallations;
    std::vector<std::shared_ptr<LumoraInstallation>> LumoraInstallations;

    // The first installation whose TargetUrl is serviceBaseUrl(); ActiveInstallationNotFound("Pavisto").
    PavistoInstallation& activePavistoInstallation();
    // Every Lumora installation whose TargetUrl is lumoraServiceHost(), in order.
    std::vector<LumoraInstallation*> activeLumoraInstallations();
    // The keys of the active Pavisto installation's devices, then those of the active wallets.
    std::vector<KeyReference*> keyReferences();
    zentrak::model::FutureVersion futureVersion();

    // Links every record to this identity.
    void setOwner();

    // Operations on the identity as a whole (IdentityOperations.cpp). The service calls run on the
    // caller's thread; failures of the file, the key store and the certificate store raise.
    // Logs in and registers this computer at Lumora; on success the account joins and the file is saved.
    OperationResult registerLumoraInstallation(const LumoraCredentials& credentials);
    // Phones, then every active wallet; stops at the first failure. When a list was updated the file is
    // saved and the user's store synchronised.
    OperationResult refreshCertificates();
    // The next refresh gets full answers from every service; saves the file.
    void resetSyncState();
    // Only phones take a new name (false for a wallet); the file is saved when the name changed.
    bool renameKeyGroup(const KeyGroup& group, const std::u16string& newName);
    // Withdraws a phone at the Tarvium desktop service, or invalidates a wallet at Lumora and removes
    // its account. Only a confirmed unregistration succeeds; a confirmed one is saved at once (a
    // group of any other kind: OFFLINE). A removed phone takes the group with it.
    OperationResult unregisterKeyGroup(const KeyGroup& group);
    // Asks for the authorisation mode of every active account that has none; saves nothing.
    void refreshPushStatus();

    // A Zentrak element; changed is set when reading changed the data.
    static std::unique_ptr<Zentrak> fromXml(const pugi::xml_node& element, bool& changed);
};

}  // namespace zentrak::model
