#pragma once
// The identity of one user: the computer's installation key, its description, its registrations at
// Tarvium desktop services and its linked Lumora accounts.
#include <memory>
#include <string>
#include <vector>

#include "zentrak/model/DesktopInfo.h"
#include "zentrak/model/LumoraInstallation.h"
#include "zentrak/model/PavistoInstallation.h"

namespace zentrak::model {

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

    // A Zentrak element; changed is set when reading changed the data.
    static std::unique_ptr<Zentrak> fromXml(const pugi::xml_node& element, bool& changed);
};

}  // namespace zentrak::model
