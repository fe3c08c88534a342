/*
 * Enrolls this computer at the sandbox's fake services in the desktop program's order: create the
 * Pavisto installation, link the one phone offered, register the Lumora account, then refresh
 * certificates. Each step's result goes through require, which throws std::runtime_error with the
 * step's name and the service's message. The first failing step stops the run.
 */
#include "SandboxEnrollment.h"

#include <stdexcept>
#include <string>

#include "zentrak/model/DeviceAuthorization.h"
#include "zentrak/model/IdentityOperations.h"
#include "zentrak/model/LumoraClient.h"
#include "zentrak/model/Text.h"

namespace zentrak::provider::test {

namespace {

void require(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error("enrolling in the sandbox: " + what);
}

}  // namespace

std::unique_ptr<model::Zentrak> enrollInSandbox(const zentrak::testing::Sandbox& sandbox) {
    using namespace zentrak::model;
    const auto credentials = sandbox.credentials();
    CreateInstallationResult created =
        createPavistoInstallation(DesktopInfo{u"ESTACAO-01", u"Debian", u"ana", u"empresa.local"});
    require(created.identity != nullptr, "registration: " + created.message);
    Zentrak& identity = *created.identity;

    PavistoInstallation& installation = identity.activePavistoInstallation();
    const IdentityQuery query{toWide(credentials.at("phone.identityCode")),
                              toWide(credentials.at("phone.identityType"))};
    const AuthorizableDevicesResult offered = installation.listAuthorizableDevices(query);
    // Exactly one device must be offered; none or several counts as a failure.
    require(offered.devices.size() == 1, "phone offered: " + offered.message);
    // The cancel callback never cancels and the progress callback ignores its text, so this waits
    // until the phone answers.
    const AuthorizationResult linked = installation.waitForAuthorization(
        query, offered.devices, kLinkDevices, [] { return false; }, [](const std::u16string&) {});
    require(linked.waits.size() == 1 && linked.waits[0].authorized, "phone linked: " + linked.message);

    const OperationResult account = identity.registerLumoraInstallation(LumoraCredentials{
        toWide(credentials.at("lumora.email")), toWide(credentials.at("lumora.organization")),
        toWide(credentials.at("lumora.password"))});
    require(account.succeeded(), "Lumora account: " + account.message);
    // Runs after both registrations, so both the phone's and the wallet's certificates are
    // fetched.
    const OperationResult refreshed = identity.refreshCertificates();
    require(refreshed.succeeded(), "certificates: " + refreshed.message);
    // Ownership moves out of the result; the reference held in identity above is not used after
    // this.
    return std::move(created.identity);
}

}  // namespace zentrak::provider::test
