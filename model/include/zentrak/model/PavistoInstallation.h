#pragma once
// One registration of this computer at a Tarvium desktop service, with its hierarchy catalogue and
// the linked phones.
#include <string>
#include <unordered_map>
#include <vector>

#include "zentrak/model/DeviceList.h"
#include "zentrak/model/Hierarchy.h"

namespace zentrak::model {

class PavistoInstallation {
public:
    std::u16string TargetUrl;  // the service base address at which the installation was registered
    std::u16string InstallationCode;
    HierarchyList Hierarchies;
    DeviceList Devices;
    Zentrak* owner = nullptr;

    void setOwner(Zentrak* zentrak);
    std::vector<KeyReference*> keyReferences();
    zentrak::model::FutureVersion futureVersion() const;

    // Gives the device with the same Hash the new LocalName, unless some device already shows that
    // name (then false and nothing changes). Sets changed when it returns true.
    bool renameDevice(const Device& device, const std::u16string& newName, bool& changed);
    // Hash -> LocalName of the devices; the first device of a Hash wins.
    std::unordered_map<std::u16string, std::u16string> localNamesByHash() const;

    // Refreshes the hierarchies (see HierarchyRefresh.h) when this is the configured service's
    // installation; sets changed when that or a new KeyID changed the data.
    static PavistoInstallation fromXml(const pugi::xml_node& element, bool& changed);
    static void toXml(const PavistoInstallation& installation, pugi::xml_node element);
};

}  // namespace zentrak::model
