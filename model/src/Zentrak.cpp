/*
 * Holds the identity's private key name, desktop details and two groups of installations. An
 * installation counts as active when its TargetUrl exactly equals the service address from the
 * current settings. Pavisto installations are matched against serviceBaseUrl, and at most the
 * first one is taken. Lumora installations are matched against lumoraServiceHost, and any number
 * can match. Key references and future versions are read through these active installations.
 * fromXml builds the whole tree and then links each installation back to this object.
 */
#include "zentrak/model/Zentrak.h"

#include "XmlText.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/ServiceAddresses.h"

namespace zentrak::model {

// The first installation whose TargetUrl matches is returned. When none matches, for example after
// the configured base address changes, ActiveInstallationNotFound is thrown.
PavistoInstallation& Zentrak::activePavistoInstallation() {
    const std::u16string baseUrl = serviceBaseUrl();
    for (PavistoInstallation& installation : PavistoInstallations)
        if (installation.TargetUrl == baseUrl) return installation;
    throw ActiveInstallationNotFound("Pavisto");
}

// An empty vector is returned, not an exception, when no Lumora installation matches the host.
std::vector<LumoraInstallation*> Zentrak::activeLumoraInstallations() {
    const std::u16string host = lumoraServiceHost();
    std::vector<LumoraInstallation*> active;
    for (const std::shared_ptr<LumoraInstallation>& installation : LumoraInstallations)
        if (installation->TargetUrl == host) active.push_back(installation.get());
    return active;
}

// A missing active Pavisto installation is tolerated here. Its references come first when present,
// and the Lumora references follow in stored order.
std::vector<KeyReference*> Zentrak::keyReferences() {
    std::vector<KeyReference*> references;
    try {
        references = activePavistoInstallation().keyReferences();
    } catch (const ActiveInstallationNotFound&) {
    }
    for (LumoraInstallation* installation : activeLumoraInstallations())
        for (KeyReference* reference : installation->keyReferences()) references.push_back(reference);
    return references;
}

// Unlike keyReferences, this lets ActiveInstallationNotFound reach the caller.
FutureVersion Zentrak::futureVersion() {
    return activePavistoInstallation().futureVersion();
}

// Hands this object's address to every installation. fromXml creates the object on the heap and
// calls this last, so the address stays fixed while the unique_ptr owns it.
void Zentrak::setOwner() {
    for (PavistoInstallation& installation : PavistoInstallations) installation.setOwner(this);
    for (const std::shared_ptr<LumoraInstallation>& installation : LumoraInstallations)
        installation->setOwner(this);
}

// changed is passed only to the Pavisto readers and is never cleared here, so the caller must set
// it first. Missing child elements read as empty text or empty lists.
std::unique_ptr<Zentrak> Zentrak::fromXml(const pugi::xml_node& element, bool& changed) {
    auto zentrak = std::make_unique<Zentrak>();
    zentrak->PrivateKeyReference = xml::childText(element, "PrivateKeyReference");
    zentrak->DesktopInfo = DesktopInfo::fromXml(element.child("DesktopInfo"));
    for (const pugi::xml_node& installation :
         element.child("PavistoInstallations").children("PavistoInstallation"))
        zentrak->PavistoInstallations.push_back(PavistoInstallation::fromXml(installation, changed));
    for (const pugi::xml_node& installation :
         element.child("LumoraInstallations").children("LumoraInstallation"))
        zentrak->LumoraInstallations.push_back(LumoraInstallation::fromXml(installation));
    zentrak->setOwner();
    return zentrak;
}

}  // namespace zentrak::model
