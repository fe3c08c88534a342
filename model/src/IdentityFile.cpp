#include "zentrak/model/IdentityFile.h"

#include <filesystem>
#include <system_error>

#include "IdentityDocument.h"
#include "XmlText.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/Paths.h"
#include "zentrak/model/ServiceAddresses.h"

namespace zentrak::model {

bool identityFileExists() {
    const std::filesystem::path path = identityFilePath();
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    if (error) throw std::filesystem::filesystem_error("exists", path, error);
    return exists;
}

std::unique_ptr<Zentrak> loadIdentityFile(bool& changed) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file(identityFilePath().c_str());
    if (!parsed)
        throw BaseException(std::string("Erro ao carregar arquivo de configuração: ") + parsed.description());
    return Zentrak::fromXml(document.child("Zentrak"), changed);
}

std::unique_ptr<Zentrak> loadIdentity() {
    bool changed = false;
    std::unique_ptr<Zentrak> zentrak = loadIdentityFile(changed);
    if (changed) saveIdentityFile(*zentrak);
    return zentrak;
}

void saveIdentityFile(const Zentrak& zentrak) {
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
    writeIdentityDocument(document);
}

bool hasInstallation() {
    if (!identityFileExists()) return false;
    // Only the file is read: loading the identity could refresh hierarchies at the service.
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file(identityFilePath().c_str());
    if (!parsed)
        throw BaseException(std::string("Erro ao carregar arquivo de configuração: ") + parsed.description());
    const std::u16string baseUrl = serviceBaseUrl();
    for (const pugi::xml_node installation :
         document.child("Zentrak").child("PavistoInstallations").children("PavistoInstallation"))
        if (xml::attributeText(installation, "TargetUrl") == baseUrl) return true;
    return false;
}

}  // namespace zentrak::model
