/*
 * Loads the identity from its XML file, writes it back, and merges changes into the file under its
 * lock. updateIdentityFile is the read-modify-write path: it re-reads the file with hierarchy
 * refreshes suspended, lets a callback change that fresh copy, and then replaces the file. This
 * keeps changes that other processes saved in the meantime. loadIdentity uses that path to store
 * what loading changed, and hasInstallation reads only the raw XML.
 */
#include "zentrak/model/IdentityFile.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "IdentityDocument.h"
#include "XmlText.h"
#include "platform/files.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/HierarchyRefresh.h"
#include "zentrak/model/KeyReference.h"
#include "zentrak/model/Paths.h"
#include "zentrak/model/ServiceAddresses.h"

namespace zentrak::model {

bool identityFileExists() {
    const std::filesystem::path path = identityFilePath();
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    // A failed check raises instead of returning false, so an unreadable folder is not taken for a
    // missing file.
    if (error) throw std::filesystem::filesystem_error("exists", path, error);
    return exists;
}

namespace {

const char* const kLoadFailed = "Erro ao carregar arquivo de configuração: ";

void parseIdentityFile(pugi::xml_document& document) {
    // The parser reports every file it cannot open as missing.
    const std::optional<std::string> contents = platform::readFile(identityFilePath());
    // Only ENOENT counts as a missing file, which reaches xml::load with no contents. Any other
    // read error raises with the system's message.
    if (!contents && errno != ENOENT)
        throw BaseException(kLoadFailed + std::error_code(errno, std::generic_category()).message());
    const pugi::xml_parse_result parsed = xml::load(document, contents);
    if (!parsed) throw BaseException(kLoadFailed + std::string(parsed.description()));
}

// Builds the whole document anew from the identity, keeping nothing of the current file.
pugi::xml_document documentOf(const Zentrak& zentrak) {
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("Zentrak");
    xml::appendText(root, "PrivateKeyReference", zentrak.PrivateKeyReference);
    DesktopInfo::toXml(zentrak.DesktopInfo, root.append_child("DesktopInfo"));
    pugi::xml_node pavisto = root.append_child("PavistoInstallations");
    for (const PavistoInstallation& installation : zentrak.PavistoInstallations)
        PavistoInstallation::toXml(installation, pavisto.append_child("PavistoInstallation"));
    pugi::xml_node lumora = root.append_child("LumoraInstallations");
    for (const std::shared_ptr<LumoraInstallation>& installation : zentrak.LumoraInstallations)
        LumoraInstallation::toXml(*installation, lumora.append_child("LumoraInstallation"));
    return document;
}

// Phone keys match by service, phone and key name.
KeyReference* samePhoneKey(Zentrak& zentrak, const PavistoInstallation& installation, const Device& device,
                           const KeyReference& key) {
    for (PavistoInstallation& candidate : zentrak.PavistoInstallations) {
        // Installations are compared by TargetUrl only, not by InstallationCode. The first
        // matching key is returned.
        if (candidate.TargetUrl != installation.TargetUrl) continue;
        for (const std::shared_ptr<Device>& other : candidate.Devices.devices) {
            if (other->Hash != device.Hash) continue;
            for (KeyReference* reference : other->keyReferences())
                if (reference->KeyName == key.KeyName) return reference;
        }
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<Zentrak> loadIdentityFile(bool& changed) {
    pugi::xml_document document;
    parseIdentityFile(document);
    return Zentrak::fromXml(document.child("Zentrak"), changed);
}

std::unique_ptr<Zentrak> loadIdentity() {
    bool changed = false;
    std::unique_ptr<Zentrak> zentrak = loadIdentityFile(changed);
    // A load that changed nothing writes nothing.
    if (!changed) return zentrak;
    const std::u16string baseUrl = serviceBaseUrl();
    // Only two kinds of change are merged into the file: the hierarchies of installations at the
    // current service base URL, and the KeyID of each phone key that samePhoneKey finds. Other
    // changes made by loading stay in memory.
    updateIdentityFile(*zentrak, [&](Zentrak& current) {
        for (PavistoInstallation& installation : zentrak->PavistoInstallations) {
            // Every stored installation at the base URL takes the hierarchies. When several loaded
            // installations share that URL, the last one wins.
            for (PavistoInstallation& stored : current.PavistoInstallations)
                if (installation.TargetUrl == baseUrl && stored.TargetUrl == baseUrl)
                    stored.Hierarchies = installation.Hierarchies;
            for (const std::shared_ptr<Device>& device : installation.Devices.devices)
                for (KeyReference* key : device->keyReferences())
                    if (KeyReference* stored = samePhoneKey(current, installation, *device, *key))
                        stored->KeyID = key->KeyID;
        }
    });
    return zentrak;
}

void saveIdentityFile(const Zentrak& zentrak) {
    // Overwrites the file with this identity as it is, under the lock, without merging what the
    // file holds.
    writeIdentityDocument(documentOf(zentrak));
}

void updateIdentityFile(const Zentrak& identity, const std::function<void(Zentrak& current)>& change) {
    // The lock is held across reading, changing and replacing, so another save cannot slip in
    // between.
    const IdentityFileLock lock;
    // With no file yet, the identity is written as given and change is never called.
    if (!identityFileExists()) {
        replaceIdentityFile(documentOf(identity));
        return;
    }
    std::unique_ptr<Zentrak> current;
    {
        // Refreshes are suspended on this thread while reading, so re-reading the file does not
        // call the service. The guard ends before change runs.
        const HierarchyRefreshSuspended noRefresh;
        bool changed = false;
        current = loadIdentityFile(changed);
    }
    // If change raises, the file is left as it was.
    change(*current);
    replaceIdentityFile(documentOf(*current));
}

bool hasInstallation() {
    if (!identityFileExists()) return false;
    // Only the file is read: loading the identity could refresh hierarchies at the service.
    pugi::xml_document document;
    parseIdentityFile(document);
    const std::u16string baseUrl = serviceBaseUrl();
    for (const pugi::xml_node installation :
         document.child("Zentrak").child("PavistoInstallations").children("PavistoInstallation"))
        if (xml::attributeText(installation, "TargetUrl") == baseUrl) return true;
    return false;
}

}  // namespace zentrak::model
