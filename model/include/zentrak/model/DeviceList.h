#pragma once
// The phones linked to one Pavisto installation.
#include <memory>
#include <string>
#include <vector>

#include "zentrak/model/Device.h"

namespace zentrak::model {

class DeviceList {
public:
    std::u16string LastModified;  // the service's modification mark of the list
    std::vector<std::shared_ptr<Device>> devices;
    Zentrak* owner = nullptr;

    // Links the list, its devices and their key references to the identity.
    void setOwner(Zentrak* zentrak);
    // The key references of all devices, devices in order.
    std::vector<KeyReference*> keyReferences();

    static DeviceList fromJson(const Json::Value& array);
    static DeviceList fromXml(const pugi::xml_node& element, bool& changed);
    static void toXml(const DeviceList& list, pugi::xml_node element);
};

}  // namespace zentrak::model
