/*
 * Holds one installation's phones together with the service's modification mark. It converts them
 * from JSON, converts them to and from XML, and links them to an identity. fromJson and fromXml
 * leave the owner of the list and of its devices unset, so setOwner must run after a list is built
 * or copied.
 */
#include "zentrak/model/DeviceList.h"

#include <json/json.h>

#include "XmlText.h"

namespace zentrak::model {

void DeviceList::setOwner(Zentrak* zentrak) {
    owner = zentrak;
    for (const std::shared_ptr<Device>& device : devices) {
        device->owner = zentrak;
        for (KeyReference& reference : device->KeyReferences) reference.ptrZentrak_ = zentrak;
    }
}

// Lists keys by device order, then by each device's key order. The pointers stay valid only while
// no device's KeyReferences vector grows.
std::vector<KeyReference*> DeviceList::keyReferences() {
    std::vector<KeyReference*> references;
    for (const std::shared_ptr<Device>& device : devices)
        for (KeyReference& reference : device->KeyReferences) references.push_back(&reference);
    return references;
}

DeviceList DeviceList::fromJson(const Json::Value& array) {
    // LastModified stays empty, because the JSON array carries no mark.
    DeviceList list;
    for (const Json::Value& device : array) list.devices.push_back(Device::fromJson(device));
    return list;
}

DeviceList DeviceList::fromXml(const pugi::xml_node& element, bool& changed) {
    DeviceList list;
    list.LastModified = xml::attributeText(element, "LastModified");
    for (const pugi::xml_node& device : element.children("Device"))
        list.devices.push_back(Device::fromXml(device, changed));
    return list;
}

void DeviceList::toXml(const DeviceList& list, pugi::xml_node element) {
    // The mark is an attribute of the list element and each phone a direct Device child, which is
    // the layout fromXml reads.
    xml::appendAttribute(element, "LastModified", list.LastModified);
    for (const std::shared_ptr<Device>& device : list.devices)
        Device::toXml(*device, element.append_child("Device"));
}

}  // namespace zentrak::model
