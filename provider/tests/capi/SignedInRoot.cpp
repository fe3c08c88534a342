#include "SignedInRoot.h"

#include <dlfcn.h>

#include <fstream>
#include <stdexcept>

#include "platform/wintypes.h"
#include "zentrak/model/DeviceAuthorization.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/IdentityOperations.h"
#include "zentrak/model/LumoraClient.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/model/Text.h"

namespace zentrak::provider::test {

namespace {

// "name = value" of the sandbox's credentials file.
std::string credential(const std::string& path, const std::string& name) {
    std::ifstream file(path);
    const std::string prefix = name + " = ";
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    throw std::runtime_error("no " + name + " in the sandbox's credentials");
}

void require(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error(what);
}

}  // namespace

void registerProvider() {
    void* library = ::dlopen(ZENTRAK_PROVIDER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    require(library != nullptr, "the provider does not load");
    const auto registerServer = reinterpret_cast<HRESULT (*)()>(::dlsym(library, "DllRegisterServer"));
    const HRESULT registered = registerServer ? registerServer() : E_FAIL;
    ::dlclose(library);
    require(registered == S_OK, "DllRegisterServer failed");
}

SignedInRoot::SignedInRoot(bool withIdentity) {
    registerProvider();
    if (!withIdentity) return;
    using namespace zentrak::model;
    sandbox_ = std::make_unique<zentrak::testing::Sandbox>();
    forgetServiceAddresses();

    CreateInstallationResult created =
        createPavistoInstallation(DesktopInfo{u"ESTACAO-01", u"Debian", u"ana", u"empresa.local"});
    require(created.identity != nullptr, "registration: " + created.message);
    Zentrak& identity = *created.identity;

    const std::string secrets = sandbox_->credentialsPath();
    PavistoInstallation& installation = identity.activePavistoInstallation();
    const IdentityQuery query{toWide(credential(secrets, "phone.identityCode")),
                              toWide(credential(secrets, "phone.identityType"))};
    const AuthorizableDevicesResult offered = installation.listAuthorizableDevices(query);
    require(offered.devices.size() == 1, "phone: " + offered.message);
    const AuthorizationResult linked = installation.waitForAuthorization(
        query, offered.devices, kLinkDevices, [] { return false; }, [](const std::u16string&) {});
    require(linked.waits.size() == 1 && linked.waits[0].authorized, "phone link: " + linked.message);

    const OperationResult account = identity.registerLumoraInstallation(LumoraCredentials{
        toWide(credential(secrets, "lumora.email")), toWide(credential(secrets, "lumora.organization")),
        toWide(credential(secrets, "lumora.password"))});
    require(account.succeeded(), "Lumora: " + account.message);
    const OperationResult refreshed = identity.refreshCertificates();
    require(refreshed.succeeded(), "refresh: " + refreshed.message);

    // The wallet asks for PIN and one-time password.
    for (LumoraInstallation* lumora : identity.activeLumoraInstallations())
        lumora->AuthorizationMode = u"local";
    Device& phone = *installation.Devices.devices.at(0);
    KeyReference latin = phone.KeyReferences.at(0);
    latin.KeyName = u"Chave de Jos\u00e9";
    phone.KeyReferences.push_back(latin);
    saveIdentityFile(identity);

    phoneKeyName = sandbox_->phone().keys.at(0).keyName;
    lumoraKeyName = sandbox_->user().keys.at(0).keyName;
    latinKeyName = toNarrow(latin.KeyName);
}

std::string SignedInRoot::pinDialogScript() const {
    return "dialog 9\ntype 1002 " + sandbox_->user().pin + "\ntype 1003 " + sandbox_->user().otp +
           "\npress ok\n";
}

SignedInRoot::~SignedInRoot() {
    sandbox_.reset();
    zentrak::model::forgetServiceAddresses();
}

}  // namespace zentrak::provider::test
