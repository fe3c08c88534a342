#pragma once
// One linked Lumora account. Always held through a shared pointer.
#include <memory>
#include <string>
#include <vector>

#include "zentrak/model/Wallet.h"

namespace zentrak::model {

class LumoraInstallation {
public:
    // Empty texts and a new empty wallet.
    static std::shared_ptr<LumoraInstallation> create();

    LumoraInstallation() = default;
    LumoraInstallation(const LumoraInstallation&) = delete;
    LumoraInstallation& operator=(const LumoraInstallation&) = delete;

    std::u16string TargetUrl;  // the Lumora host at which the account was linked
    std::u16string UserID;
    std::u16string UserName;
    std::u16string OrganizationID;
    std::u16string OrganizationName;
    std::u16string DesktopCode;        // the code that Lumora gave this computer
    std::u16string AuthorizationMode;  // "push", "local", or empty while not yet known
    std::shared_ptr<zentrak::model::Wallet> Wallet;
    Zentrak* owner = nullptr;

    void setOwner(Zentrak* zentrak);
    std::vector<KeyReference*> keyReferences();

    static std::shared_ptr<LumoraInstallation> fromXml(const pugi::xml_node& element);
    static void toXml(const LumoraInstallation& installation, pugi::xml_node element);
};

}  // namespace zentrak::model
