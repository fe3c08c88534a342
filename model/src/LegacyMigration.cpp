/*
 * Moves a legacy installation's files to the current layout. needsLegacyMigration is true only
 * when the legacy identity file exists, loads as XML, and no current identity file exists yet.
 * migrateLegacyConfiguration copies the proxy settings first, then merges the application
 * properties, then rebuilds the identity document from the legacy Installation element. A failure
 * in the property merge is held back until the identity file has been written, and then rethrown.
 */
#include "zentrak/model/LegacyMigration.h"

#include <exception>
#include <filesystem>
#include <pugixml.hpp>
#include <system_error>

#include "IdentityDocument.h"
#include "XmlText.h"
#include "platform/files.h"
#include "zentrak/model/DesktopInfo.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/Paths.h"
#include "zentrak/model/PropertyFile.h"
#include "zentrak/model/ServiceAddresses.h"

namespace zentrak::model {

namespace fs = std::filesystem;

namespace {

bool fileExists(const std::string& path) {
    std::error_code error;
    const bool exists = fs::exists(path, error);
    // A failed existence check throws instead of reading as absent.
    if (error) throw fs::filesystem_error("exists", path, error);
    return exists;
}

}  // namespace

bool needsLegacyMigration() {
    const std::string legacyPath = legacyIdentityFilePath();
    if (!fileExists(legacyPath)) return false;
    pugi::xml_document document;
    // A legacy file that cannot be read or loaded means no migration is needed; it does not raise
    // an error.
    if (!xml::load(document, platform::readFile(legacyPath))) return false;
    return !identityFileExists();
}

void migrateLegacyConfiguration() {
    // A proxy failure is not caught, so it stops the migration before the properties and the
    // identity file.
    migrateProxySettings();
    std::exception_ptr settingsFailure;
    try {
        migrateApplicationConfig();
    } catch (const std::exception&) {
        // The failure is kept so the identity migration still runs; only std::exception subclasses
        // are deferred this way.
        settingsFailure = std::current_exception();
    }
    migrateLegacyIdentityFile();
    if (settingsFailure) std::rethrow_exception(settingsFailure);
}

void migrateProxySettings() {
    const std::string from = legacyProxyConfigPath();
    if (!fileExists(from)) return;
    const std::string to = proxyConfigPath();
    const std::optional<std::string> content = platform::readFile(from);
    // A failed read is reported as an io_error on the copy.
    if (!content) throw fs::filesystem_error("copy", from, to, std::make_error_code(std::errc::io_error));
    try {
        platform::FileLock lock(to + ".lock");
        // Writes under the "<to>.lock" file lock. Mode 0600 gives the owner read and write access
        // only.
        platform::writeFileAtomically(to, *content, 0600);
    } catch (const std::system_error& error) {
        throw fs::filesystem_error("copy", from, to, error.code());
    }
}

void migrateApplicationConfig() {
    PropertyFile current = readProperties(applicationConfigPath());
    const PropertyFile former = readProperties(legacyApplicationConfigPath());
    mergeProperties(current, former);
    writeProperties(current, applicationConfigPath());
}

void migrateLegacyIdentityFile() {
    pugi::xml_document former;
    const pugi::xml_parse_result parsed = xml::load(former, platform::readFile(legacyIdentityFilePath()));
    if (!parsed)
        throw BaseException(std::string("Erro ao carregar arquivo de configuração: ") + parsed.description());
    pugi::xml_node installation = former.child("Installation");

    pugi::xml_document document;
    pugi::xml_node root = document.append_child("Zentrak");
    // The GUID becomes PrivateKeyReference and is removed from the element that is copied below.
    root.append_child("PrivateKeyReference").text().set(installation.child("GUID").text().get());
    installation.remove_child("GUID");
    DesktopInfo::toXml(DesktopInfo::current(), root.append_child("DesktopInfo"));
    pugi::xml_node installations = root.append_child("PavistoInstallations");

    installation.set_name("PavistoInstallation");
    xml::appendAttribute(installation, "TargetUrl", serviceBaseUrl());
    for (pugi::xml_node device : installation.child("Devices").children("Device")) {
        const std::string localName = device.child("LocalName").text().get();
        device.remove_child("LocalName");
        // Removing and re-adding moves LocalName to the end of the device, prefixed; "Sala"
        // becomes "Pavisto no Sala".
        device.append_child("LocalName").text().set(("Pavisto no " + localName).c_str());
    }
    // The copy is taken after the edits, so the renamed element, its TargetUrl and the new device
    // names all carry over.
    installations.append_copy(installation);
    // The Lumora list starts empty.
    root.append_child("LumoraInstallations");
    writeIdentityDocument(document);
}

}  // namespace zentrak::model
