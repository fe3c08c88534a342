/*
 * Holds one Pavisto installation: its service address, installation code, hierarchy list and
 * device list. setOwner and keyReferences pass through to the device list, and futureVersion comes
 * from the hierarchies. fromXml sets changed when the hierarchy refresh reports an update, and it
 * passes the same flag on to DeviceList::fromXml, so the caller learns whether the loaded state
 * differs from what was stored.
 */
#include "zentrak/model/PavistoInstallation.h"

#include "XmlText.h"
#include "zentrak/model/HierarchyRefresh.h"
#include "zentrak/model/ServiceAddresses.h"

namespace zentrak::model {

void PavistoInstallation::setOwner(Zentrak* zentrak) {
    owner = zentrak;
    Devices.setOwner(zentrak);
}

std::vector<KeyReference*> PavistoInstallation::keyReferences() {
    return Devices.keyReferences();
}

FutureVersion PavistoInstallation::futureVersion() const {
    return Hierarchies.FutureVersion;
}

bool PavistoInstallation::renameDevice(const Device& device, const std::u16string& newName, bool& changed) {
    // Names must be unique across devices. If any device, including the one being renamed, already
    // has newName, the call returns false and changes nothing. The device to rename is matched by
    // Hash.
    for (const std::shared_ptr<Device>& other : Devices.devices)
        if (other->LocalName == newName) return false;
    for (const std::shared_ptr<Device>& other : Devices.devices) {
        if (other->Hash == device.Hash) {
            other->LocalName = newName;
            break;
        }
    }
    changed = true;
    return true;
}

std::unordered_map<std::u16string, std::u16string> PavistoInstallation::localNamesByHash() const {
    std::unordered_map<std::u16string, std::u16string> names;
    for (const std::shared_ptr<Device>& device : Devices.devices)
        names.emplace(device->Hash, device->LocalName);
    return names;
}

PavistoInstallation PavistoInstallation::fromXml(const pugi::xml_node& element, bool& changed) {
    PavistoInstallation installation;
    installation.TargetUrl = xml::attributeText(element, "TargetUrl");
    installation.InstallationCode = xml::childText(element, "InstallationCode");
    installation.Hierarchies = HierarchyList::fromXml(element.child("Hierarchies"));
    // The refresh runs only for installations bound to the current service base URL and only when
    // a refresh function is registered. It runs after the hierarchies are read and before the
    // devices are.
    if (installation.TargetUrl == serviceBaseUrl()) {
        if (const HierarchyRefresh refresh = hierarchyRefresh()) {
            bool refreshed = false;
            refresh(installation, refreshed);
            if (refreshed) changed = true;
        }
    }
    installation.Devices = DeviceList::fromXml(element.child("Devices"), changed);
    return installation;
}

void PavistoInstallation::toXml(const PavistoInstallation& installation, pugi::xml_node element) {
    xml::appendAttribute(element, "TargetUrl", installation.TargetUrl);
    xml::appendText(element, "InstallationCode", installation.InstallationCode);
    HierarchyList::toXml(installation.Hierarchies, element.append_child("Hierarchies"));
    DeviceList::toXml(installation.Devices, element.append_child("Devices"));
}

}  // namespace zentrak::model
