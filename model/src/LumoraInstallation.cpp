/*
 * Holds one Lumora installation: the service address, the signed-in user and organisation, the
 * desktop code, the authorisation mode and a Wallet of key references. create builds an empty
 * installation with a fresh wallet, setOwner links the installation to its Zentrak and the wallet
 * back to the installation, and keyReferences asks the wallet. fromXml and toXml use the same
 * attribute and child names, so a written element reads back to the same fields.
 */
#include "zentrak/model/LumoraInstallation.h"

#include "XmlText.h"

namespace zentrak::model {

std::shared_ptr<LumoraInstallation> LumoraInstallation::create() {
    auto installation = std::make_shared<LumoraInstallation>();
    installation->Wallet = Wallet::create();
    return installation;
}

void LumoraInstallation::setOwner(Zentrak* zentrak) {
    owner = zentrak;
    // The wallet is told of this installation, not of the Zentrak. fromXml sets no owner, so a
    // loaded installation stays unlinked until this runs.
    Wallet->setOwner(this);
}

std::vector<KeyReference*> LumoraInstallation::keyReferences() {
    return Wallet->keyReferences();
}

std::shared_ptr<LumoraInstallation> LumoraInstallation::fromXml(const pugi::xml_node& element) {
    std::shared_ptr<LumoraInstallation> installation = create();
    installation->TargetUrl = xml::attributeText(element, "TargetUrl");
    installation->UserID = xml::childText(element, "UserID");
    installation->UserName = xml::childText(element, "UserName");
    installation->OrganizationID = xml::childText(element, "OrganizationID");
    installation->OrganizationName = xml::childText(element, "OrganizationName");
    installation->DesktopCode = xml::childText(element, "DesktopCode");
    installation->AuthorizationMode = xml::childText(element, "AuthorizationMode");
    installation->Wallet = Wallet::fromXml(element.child("Wallet"));
    return installation;
}

void LumoraInstallation::toXml(const LumoraInstallation& installation, pugi::xml_node element) {
    xml::appendAttribute(element, "TargetUrl", installation.TargetUrl);
    xml::appendText(element, "UserID", installation.UserID);
    xml::appendText(element, "UserName", installation.UserName);
    xml::appendText(element, "OrganizationID", installation.OrganizationID);
    xml::appendText(element, "OrganizationName", installation.OrganizationName);
    xml::appendText(element, "DesktopCode", installation.DesktopCode);
    xml::appendText(element, "AuthorizationMode", installation.AuthorizationMode);
    Wallet::toXml(*installation.Wallet, element.append_child("Wallet"));
}

}  // namespace zentrak::model
