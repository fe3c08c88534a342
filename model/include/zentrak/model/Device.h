#pragma once
// A phone with the Pavisto application, linked to this computer, and its keys.
#include <memory>
#include <string>
#include <vector>

#include "zentrak/model/KeyGroup.h"
#include "zentrak/model/KeyReference.h"

namespace zentrak::model {

class Device : public KeyGroup {
public:
    Device() = default;
    // Key references point at their device: a device never moves and is not copied.
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    std::u16string Hash;         // the phone's device code at the service
    std::u16string FantasyName;  // the phone's name as the service reports it
    std::u16string LocalName;    // the name shown on this computer
    std::vector<KeyReference> KeyReferences;
    Zentrak* owner = nullptr;

    std::u16string displayName() const override { return LocalName; }
    // InstallationCode of the owner's active Pavisto installation; ActiveInstallationNotFound without one.
    std::u16string desktopCode() const override;
    std::u16string authorizationMode() const override { return u"pavisto"; }
    void setAuthorizationMode(const std::u16string&) override {}
    KeyGroupType groupType() const override { return KeyGroupType::SMARTPHONE; }

    std::vector<KeyReference*> keyReferences();

    // FantasyName defaults to the first 8 characters of Hash, LocalName to "Pavisto no " + FantasyName.
    void fillMissingNames();

    static std::shared_ptr<Device> fromJson(const Json::Value& value);
    static std::shared_ptr<Device> fromXml(const pugi::xml_node& element, bool& changed);
    static void toXml(const Device& device, pugi::xml_node element);
};

}  // namespace zentrak::model
