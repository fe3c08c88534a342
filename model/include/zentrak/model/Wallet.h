#pragma once
// The keys of one linked Lumora account.
#include <memory>
#include <string>
#include <vector>

#include "zentrak/model/KeyGroup.h"
#include "zentrak/model/KeyReference.h"

namespace zentrak::model {

class LumoraInstallation;

class Wallet : public KeyGroup {
public:
    static std::shared_ptr<Wallet> create();

    Wallet() = default;
    // Key references point at their wallet: a wallet never moves and is not copied.
    Wallet(const Wallet&) = delete;
    Wallet& operator=(const Wallet&) = delete;

    std::u16string LastModified;  // the service's modification mark
    std::vector<KeyReference> KeyReferences;
    LumoraInstallation* owner = nullptr;

    // "Lumora de " + UserName + " (" + OrganizationName + ")" of its installation.
    std::u16string displayName() const override;
    std::u16string desktopCode() const override;
    std::u16string authorizationMode() const override;
    void setAuthorizationMode(const std::u16string& mode) override;
    KeyGroupType groupType() const override { return KeyGroupType::CLOUD; }

    // Links the wallet and its key references (to the installation's identity).
    void setOwner(LumoraInstallation* installation);
    std::vector<KeyReference*> keyReferences();

    static std::shared_ptr<Wallet> fromJson(const Json::Value& array);
    // A wallet key without KeyID fails the whole load: "Key Reference node está com dados incompletos".
    static std::shared_ptr<Wallet> fromXml(const pugi::xml_node& element);
    static void toXml(const Wallet& wallet, pugi::xml_node element);
};

}  // namespace zentrak::model
