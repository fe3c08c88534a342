/*
 * Builds the paths of the product's files: the machine-wide settings under ProgramData, and the
 * per-user identity and proxy files under LocalAppData, each for the current and the legacy
 * product folder. ProgramData folders are only named, never created. Every call that names a user
 * file makes sure its product folder exists, so such a call can throw.
 */
#include "zentrak/model/Paths.h"

#include <stdexcept>

#include "platform/files.h"
#include "platform/knownfolders.h"
#include "platform/lasterror.h"
#include "platform/text.h"
#include "platform/winerror.h"

namespace zentrak::model {

namespace {

constexpr char productFolder[] = "Zentrak";
constexpr char legacyProductFolder[] = "Pavisto_Desktop";

// Gets the known folder as UTF-8 text. The system's buffer is freed whether the lookup succeeds or
// fails, and a failure throws runtime_error with the given message.
std::string knownFolder(REFKNOWNFOLDERID folder, const char* failure) {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(folder, 0, nullptr, &path);
    if (FAILED(result) || !path) {
        CoTaskMemFree(path);
        throw std::runtime_error(failure);
    }
    const std::u16string wide = platform::wideText(path);
    CoTaskMemFree(path);
    return platform::utf16ToUtf8(wide);
}

std::string programDataFolder(const char* product) {
    return knownFolder(FOLDERID_ProgramData, "Falha ao carregar diretorio ProgramData") + "/" + product;
}

// LocalAppData/product, created (one level, the user's alone) when missing.
std::string userFolder(const char* product) {
    // The base must exist before the product folder can be made, since CreateDirectoryW below
    // creates only one level.
    const std::string base = knownFolder(FOLDERID_LocalAppData, "Falha ao carregar diretorio AppData\\Local");
    const std::string folder = base + "/" + product;
    try {
        // LocalAppData always exists on Windows; here the XDG folder may not exist yet.
        platform::makeFolders(base, 0700);
    } catch (const std::exception&) {
        // Any error from makeFolders is reported with the same text as a failed CreateDirectoryW,
        // so callers see one message for both.
        throw std::runtime_error("Error criando diretório");
    }
    const std::u16string wide = platform::utf8ToUtf16(folder);
    // An already existing folder is accepted, so repeated calls succeed; any other failure throws.
    if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        throw std::runtime_error("Error criando diretório");
    }
    return folder;
}

}  // namespace

// Unlike the user paths below, this folder is not created; the tests check that it stays absent.
std::string applicationConfigPath() {
    return programDataFolder(productFolder) + "/applicationConfig-2.properties";
}

std::string legacyApplicationConfigPath() {
    return programDataFolder(legacyProductFolder) + "/applicationConfig.properties";
}

std::string identityFilePath() {
    return userFolder(productFolder) + "/identity.xml";
}

std::string proxyConfigPath() {
    return userFolder(productFolder) + "/proxy.properties";
}

std::string legacyIdentityFilePath() {
    return userFolder(legacyProductFolder) + "/identity.xml";
}

std::string legacyProxyConfigPath() {
    return userFolder(legacyProductFolder) + "/proxy.properties";
}

}  // namespace zentrak::model
