/*
 * Builds a Pavisto phone from the service's JSON answer or from the identity file's XML, writes it
 * back as XML, and lists its key references. Each key reference is created pointing at its device
 * and at pavistoSignatureStrategy. The device's desktop code is not stored: it is taken at call
 * time from the owning identity's active Pavisto installation. So owner must be set before
 * desktopCode is asked.
 */
#include "zentrak/model/Device.h"

#include <json/json.h>

#include "JsonText.h"
#include "XmlText.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/SignatureStrategy.h"
#include "zentrak/model/Zentrak.h"

namespace zentrak::model {

std::u16string Device::desktopCode() const {
    // A device not yet linked to an identity raises the same error as an identity without an
    // active Pavisto installation.
    if (!owner) throw ActiveInstallationNotFound("Pavisto");
    return owner->activePavistoInstallation().InstallationCode;
}

// The pointers point into KeyReferences, so adding to that vector can leave them dangling.
std::vector<KeyReference*> Device::keyReferences() {
    std::vector<KeyReference*> references;
    for (KeyReference& reference : KeyReferences) references.push_back(&reference);
    return references;
}

void Device::fillMissingNames() {
    // Example: Hash "3f9a0c71e2" with no names gives FantasyName "3f9a0c71" and LocalName "Pavisto
    // no 3f9a0c71". A Hash shorter than 8 characters is taken whole.
    if (FantasyName.empty()) FantasyName = Hash.substr(0, 8);
    if (LocalName.empty()) LocalName = u"Pavisto no " + FantasyName;
}

// The answer carries no local name, so LocalName is always derived from FantasyName here.
std::shared_ptr<Device> Device::fromJson(const Json::Value& value) {
    auto device = std::make_shared<Device>();
    device->Hash = json::text(value, "deviceCode");
    device->FantasyName = json::text(value, "deviceName");
    device->fillMissingNames();
    for (const Json::Value& certificate : value["certificates"])
        device->KeyReferences.push_back(
            KeyReference::fromJson(certificate, device.get(), pavistoSignatureStrategy));
    return device;
}

std::shared_ptr<Device> Device::fromXml(const pugi::xml_node& element, bool& changed) {
    auto device = std::make_shared<Device>();
    device->Hash = xml::childText(element, "Hash");
    device->FantasyName = xml::childText(element, "FantasyName");
    device->LocalName = xml::childText(element, "LocalName");
    device->fillMissingNames();
    for (const pugi::xml_node& reference : element.child("KeyReferences").children("KeyReference"))
        device->KeyReferences.push_back(
            KeyReference::fromXml(reference, device.get(), pavistoSignatureStrategy, changed));
    return device;
}

void Device::toXml(const Device& device, pugi::xml_node element) {
    xml::appendText(element, "Hash", device.Hash);
    xml::appendText(element, "FantasyName", device.FantasyName);
    xml::appendText(element, "LocalName", device.LocalName);
    pugi::xml_node references = element.append_child("KeyReferences");
    for (const KeyReference& reference : device.KeyReferences)
        KeyReference::toXml(reference, references.append_child("KeyReference"));
}

}  // namespace zentrak::model
