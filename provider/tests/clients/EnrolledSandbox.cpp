#include "EnrolledSandbox.h"

#include <sstream>
#include <stdexcept>

#include "platform/files.h"
#include "zentrak/model/IdentityOperations.h"
#include "zentrak/model/LumoraClient.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/model/Text.h"
#include "zentrak/testing/FakeClock.h"

namespace zentrak::provider::pkcs11::test {

namespace {

// "name = value" lines.
std::map<std::string, std::string> readCredentials(const std::string& path) {
    std::map<std::string, std::string> values;
    std::istringstream lines(platform::readFile(path).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find(" = ");
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        values[line.substr(0, equals)] = line.substr(equals + 3);
    }
    return values;
}

void require(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error("enrolling in the sandbox: " + what);
}

}  // namespace

EnrolledSandbox::EnrolledSandbox() {
    using namespace zentrak::model;
    forgetServiceAddresses();
    credentials_ = readCredentials(sandbox_.credentialsPath());
    zentrak::testing::FakeClockScope clock;  // the phone's approval is polled without waiting

    CreateInstallationResult created =
        createPavistoInstallation(DesktopInfo{u"ESTACAO-01", u"Debian", u"ana", u"empresa.local"});
    require(created.identity != nullptr, created.message);
    Zentrak& identity = *created.identity;
    PavistoInstallation& installation = identity.activePavistoInstallation();
    const IdentityQuery query{toWide(credentials_.at("phone.identityCode")),
                              toWide(credentials_.at("phone.identityType"))};
    const AuthorizableDevicesResult offered = installation.listAuthorizableDevices(query);
    require(offered.devices.size() == 1, "phone offered: " + offered.message);
    const AuthorizationResult linked = installation.waitForAuthorization(
        query, offered.devices, kLinkDevices, [] { return false; }, [](const std::u16string&) {});
    require(linked.waits.size() == 1 && linked.waits[0].authorized, "phone linked: " + linked.message);
    const OperationResult account = identity.registerLumoraInstallation(LumoraCredentials{
        toWide(credentials_.at("lumora.email")), toWide(credentials_.at("lumora.organization")),
        toWide(credentials_.at("lumora.password"))});
    require(account.succeeded(), "Lumora account: " + account.message);
    const OperationResult refreshed = identity.refreshCertificates();
    require(refreshed.succeeded(), "certificates: " + refreshed.message);
    const auto references = identity.keyReferences();
    require(references.size() == 2, "two keys");
    phoneKeyId_ = toNarrow(keyIdToHex(references[0]->KeyID));
    lumoraKeyId_ = toNarrow(keyIdToHex(references[1]->KeyID));
}

EnrolledSandbox::~EnrolledSandbox() {
    zentrak::model::forgetServiceAddresses();
}

}  // namespace zentrak::provider::pkcs11::test
