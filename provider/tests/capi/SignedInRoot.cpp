/*
 * Prepares a provider test root: the constructor registers the built library through its exported
 * DllRegisterServer and, when an identity is wanted, enrolls one in a fresh sandbox. It switches
 * every active Lumora installation to local authorization and adds a renamed copy of the phone's
 * first key reference. It then saves the identity file and records the three key names. The
 * destructor drops the sandbox before clearing the remembered service addresses.
 */
#include "SignedInRoot.h"

#include <dlfcn.h>

#include <stdexcept>

#include "../support/SandboxEnrollment.h"
#include "platform/wintypes.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/LumoraInstallation.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/model/Text.h"

namespace zentrak::provider::test {

namespace {

// Turns a failed check into a std::runtime_error carrying the message, so a broken setup stops the
// test fixture.
void require(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error(what);
}

}  // namespace

void registerProvider() {
    // RTLD_NOW resolves every symbol at load time, so a library with unresolved dependencies fails
    // here rather than inside the call.
    void* library = ::dlopen(ZENTRAK_PROVIDER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    require(library != nullptr, "the provider does not load");
    const auto registerServer = reinterpret_cast<HRESULT (*)()>(::dlsym(library, "DllRegisterServer"));
    // A library without the export counts as E_FAIL instead of being called through a null
    // pointer.
    const HRESULT registered = registerServer ? registerServer() : E_FAIL;
    ::dlclose(library);
    // Checked only after dlclose, so the handle is released even when the throw follows.
    require(registered == S_OK, "DllRegisterServer failed");
}

SignedInRoot::SignedInRoot(bool withIdentity) {
    registerProvider();
    // Without an identity no sandbox is made and the three key-name members stay empty.
    if (!withIdentity) return;
    using namespace zentrak::model;
    sandbox_ = std::make_unique<zentrak::testing::Sandbox>();
    // Called here and in the destructor, so each root starts and ends with no remembered service
    // addresses.
    forgetServiceAddresses();

    const std::unique_ptr<Zentrak> enrolled = enrollInSandbox(*sandbox_);
    Zentrak& identity = *enrolled;
    PavistoInstallation& installation = identity.activePavistoInstallation();

    // The wallet asks for PIN and one-time password.
    for (LumoraInstallation* lumora : identity.activeLumoraInstallations())
        lumora->AuthorizationMode = u"local";
    // The copy keeps the original's data under a new name, and push_back leaves the original at
    // index 0, so both names are listed.
    Device& phone = *installation.Devices.devices.at(0);
    KeyReference latin = phone.KeyReferences.at(0);
    latin.KeyName = u"Chave de Jos\u00e9";
    phone.KeyReferences.push_back(latin);
    // Saved only after both edits, so the file holds the local mode and the extra key.
    saveIdentityFile(identity);

    phoneKeyName = sandbox_->phone().keys.at(0).keyName;
    lumoraKeyName = sandbox_->user().keys.at(0).keyName;
    // The UTF-16 name becomes the narrow UTF-8 form the tests compare against.
    latinKeyName = toNarrow(latin.KeyName);
}

std::string SignedInRoot::pinDialogScript() const {
    // Types the PIN into control 1002 and the one-time password into 1003 of dialog 9, then
    // presses OK.
    return "dialog 9\ntype 1002 " + sandbox_->user().pin + "\ntype 1003 " + sandbox_->user().otp +
           "\npress ok\n";
}

SignedInRoot::~SignedInRoot() {
    // The sandbox goes first, then the addresses it supplied are forgotten.
    sandbox_.reset();
    zentrak::model::forgetServiceAddresses();
}

}  // namespace zentrak::provider::test
