/*
 * Keeps the Lumora installation's key references and reads the identity's user, organization,
 * desktop code and authorization mode through the non-owning owner pointer. Each accessor returns
 * empty text, and setAuthorizationMode does nothing, while owner is null. A wallet is built from a
 * JSON array or an XML element, with the wallet itself as each reference's parent. It is written
 * back with toXml in the same layout fromXml reads. setOwner must follow any change of owner,
 * because each reference keeps its own copy of the identity pointer.
 */
#include "zentrak/model/Wallet.h"

#include <json/json.h>

#include "XmlText.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/LumoraInstallation.h"
#include "zentrak/model/SignatureStrategy.h"

namespace zentrak::model {

// Made through make_shared so that fromJson and fromXml can hand wallet.get() to each KeyReference
// as its parent while the shared pointer keeps the wallet alive.
std::shared_ptr<Wallet> Wallet::create() {
    return std::make_shared<Wallet>();
}

std::u16string Wallet::displayName() const {
    const std::u16string userName = owner ? owner->UserName : std::u16string();
    const std::u16string organizationName = owner ? owner->OrganizationName : std::u16string();
    // With user name "U" and organization "O" this gives "Lumora de U (O)". Without an owner it
    // still returns the fixed text with empty parts: "Lumora de  ()".
    return u"Lumora de " + userName + u" (" + organizationName + u")";
}

std::u16string Wallet::desktopCode() const {
    return owner ? owner->DesktopCode : std::u16string();
}

std::u16string Wallet::authorizationMode() const {
    return owner ? owner->AuthorizationMode : std::u16string();
}

void Wallet::setAuthorizationMode(const std::u16string& mode) {
    if (owner) owner->AuthorizationMode = mode;
}

// Each reference is pointed at the installation's own owner (the identity), or at null when the
// installation is null. References added later keep whatever pointer fromJson or fromXml gave them
// until this runs again.
void Wallet::setOwner(LumoraInstallation* installation) {
    owner = installation;
    for (KeyReference& reference : KeyReferences)
        reference.ptrZentrak_ = installation ? installation->owner : nullptr;
}

// The vector holds the addresses of the wallet's own references, not copies, so callers that edit
// through them change the stored references.
std::vector<KeyReference*> Wallet::keyReferences() {
    std::vector<KeyReference*> references;
    for (KeyReference& reference : KeyReferences) references.push_back(&reference);
    return references;
}

// Every array element is read with the Lumora signature strategy. An empty array gives an empty
// wallet, and LastModified stays empty because JSON does not carry it.
std::shared_ptr<Wallet> Wallet::fromJson(const Json::Value& array) {
    std::shared_ptr<Wallet> wallet = create();
    for (const Json::Value& key : array)
        wallet->KeyReferences.push_back(KeyReference::fromJson(key, wallet.get(), lumoraSignatureStrategy));
    return wallet;
}

std::shared_ptr<Wallet> Wallet::fromXml(const pugi::xml_node& element) {
    std::shared_ptr<Wallet> wallet = create();
    wallet->LastModified = xml::attributeText(element, "LastModified");
    bool incomplete = false;
    for (const pugi::xml_node& reference : element.child("KeyReferences").children("KeyReference"))
        wallet->KeyReferences.push_back(
            KeyReference::fromXml(reference, wallet.get(), lumoraSignatureStrategy, incomplete));
    // The flag is shared by all reference nodes and is checked only after the loop, so one
    // incomplete node fails the whole wallet. A missing KeyReferences element gives an empty
    // wallet.
    if (incomplete) throw BaseException("Key Reference node está com dados incompletos");
    return wallet;
}

// The KeyReferences element is written even when there are no references, matching the structure
// fromXml reads.
void Wallet::toXml(const Wallet& wallet, pugi::xml_node element) {
    xml::appendAttribute(element, "LastModified", wallet.LastModified);
    pugi::xml_node references = element.append_child("KeyReferences");
    for (const KeyReference& reference : wallet.KeyReferences)
        KeyReference::toXml(reference, references.append_child("KeyReference"));
}

}  // namespace zentrak::model
