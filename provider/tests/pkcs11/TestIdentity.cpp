/*
 * Builds identities in memory for the PKCS#11 tests: one phone under a Pavisto installation and
 * one Lumora wallet account, each holding keys whose certificates the shared test authority
 * issues. makeIdentity first makes sure the test service settings are in place, so the
 * installations' target URLs are the test addresses. A single running id byte numbers the phone's
 * keys and then the wallet's, which gives every key its own name and id. setOwner is called only
 * after both installations have been added.
 */
#include "TestIdentity.h"

#include "zentrak/model/LumoraInstallation.h"
#include "zentrak/model/Paths.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/model/SignatureStrategy.h"
#include "zentrak/model/Wallet.h"
#include "zentrak/testing/TempRoot.h"

namespace zentrak::provider::pkcs11::test {

namespace {

// The subject carries the key's common name, or an OU in its place when the name is empty. Every
// certificate is issued over the same testKey(), so all keys share one public key and differ only
// in subject and serial.
model::KeyReference makeKey(model::KeyGroup* owner, model::SignatureStrategy* strategy, const TestKey& key,
                            uint8_t idByte) {
    zentrak::testing::CertificateSpec spec;
    if (!key.commonName.empty())
        spec.subject = {{"O", "Zentrak"}, {"CN", key.commonName}};
    else
        spec.subject = {{"O", "Zentrak"}, {"OU", "sem nome"}};
    spec.serial = key.serial;
    const auto certificate = testAuthority().issue(spec, testKey());
    model::KeyReference reference(owner, varn::signer::Certificate(certificate.get()), strategy);
    // The name's last letter is idByte places after 'a': id 1 gives "chave-b" and id 2 gives
    // "chave-c".
    reference.KeyName = u"chave-" + std::u16string(1, static_cast<char16_t>(u'a' + idByte));
    // Every byte of the id is idByte, so key 1 has an id of all 0x01 bytes.
    reference.KeyID.fill(idByte);
    return reference;
}

}  // namespace

void useTestServiceSettings() {
    // A function-local static runs the lambda once per process, even when several threads call
    // this at once.
    static const bool written = [] {
        zentrak::testing::writeTextFile(
            model::applicationConfigPath(),
            "tarvium.url = https://tarvium.test/\nlumora.url = https://lumora.test\n");
        // The cached addresses are dropped and read again right away, so later calls return the
        // test URLs just written.
        model::forgetServiceAddresses();
        model::serviceBaseUrl();
        model::lumoraServiceHost();
        return true;
    }();
    (void)written;
}

const zentrak::testing::TestAuthority& testAuthority() {
    static const zentrak::testing::TestAuthority authority("Autoridade de Teste");
    return authority;
}

EVP_PKEY* testKey() {
    static const zentrak::testing::KeyPtr key = zentrak::testing::generateRsaKey(2048);
    return key.get();
}

std::shared_ptr<model::Zentrak> makeIdentity(const std::vector<TestKey>& phoneKeys,
                                             const std::vector<TestKey>& walletKeys) {
    useTestServiceSettings();
    auto identity = std::make_shared<model::Zentrak>();
    // The counter is shared by both loops. With two phone keys and one wallet key, the ids are 1,
    // 2 and 3.
    uint8_t idByte = 1;

    model::PavistoInstallation installation;
    installation.TargetUrl = model::serviceBaseUrl();
    installation.InstallationCode = u"instalacao-1";
    auto phone = std::make_shared<model::Device>();
    phone->Hash = u"telefone-1";
    phone->fillMissingNames();
    for (const auto& key : phoneKeys) {
        phone->KeyReferences.push_back(makeKey(phone.get(), model::pavistoSignatureStrategy, key, idByte++));
    }
    installation.Devices.devices.push_back(phone);
    identity->PavistoInstallations.push_back(std::move(installation));

    auto account = model::LumoraInstallation::create();
    account->TargetUrl = model::lumoraServiceHost();
    account->DesktopCode = u"desktop-1";
    account->AuthorizationMode = u"local";
    for (const auto& key : walletKeys) {
        account->Wallet->KeyReferences.push_back(
            makeKey(account->Wallet.get(), model::lumoraSignatureStrategy, key, idByte++));
    }
    identity->LumoraInstallations.push_back(account);
    // Called once both installations are in the identity.
    identity->setOwner();
    return identity;
}

}  // namespace zentrak::provider::pkcs11::test
