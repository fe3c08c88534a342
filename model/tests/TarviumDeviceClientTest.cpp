/*
 * Exercises an installation's device calls against the fake Tarvium service: listing the phones
 * that may be authorised for an identity, waiting for their authorisations, maintenance,
 * cancellation, and the push signing endpoints. Each test starts from an installation registered
 * by the fixture. It adds phones to the fake with the answers they should give, then checks both
 * the returned result and the calls the fake recorded. Pauses in the wait come from the fake
 * clock, so slept() gives the total pause time without real waiting. The FakePushSigning tests
 * drive /push/ and /isDone/ directly and check each signature with OpenSSL.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "TarviumTestSupport.h"
#include "zentrak/model/JsonTransport.h"
#include "zentrak/testing/SignatureChecks.h"

namespace zentrak::model {
namespace {

using namespace test;
using zentrak::testing::FakePhone;
using zentrak::testing::PhoneAnswer;
using zentrak::testing::TarviumFault;

// The identity every listing and wait here asks about; a phone added under another identity number
// is not offered.
const IdentityQuery kIdentity{u"12345678909", u"CPF"};

class TarviumDeviceClient : public TarviumTest {
protected:
    // Holds the reference that registerInstallation returns, so each test begins with an
    // installation the fake already knows.
    TarviumDeviceClient() : installation(registerInstallation()) {}

    // A returned message is recorded as a non-fatal failure, and the caller still gets whatever
    // devices came with it.
    std::vector<AuthorizableDevice> offered() {
        AuthorizableDevicesResult listed = installation.listAuthorizableDevices(kIdentity);
        EXPECT_TRUE(listed.message.empty()) << listed.message;
        return listed.devices;
    }

    // cancel defaults to never stopping, and each name the wait reports as confirmed is appended
    // to confirmed in the order reported.
    AuthorizationResult wait(
        const std::vector<AuthorizableDevice>& devices, char operation = kLinkDevices,
        std::function<bool()> cancel = [] { return false; }) {
        return installation.waitForAuthorization(
            kIdentity, devices, operation, cancel,
            [this](const std::u16string& name) { confirmed.push_back(name); });
    }

    std::chrono::milliseconds slept() const {
        // The cast lets this const helper reach the fixture's clock through a non-const object.
        return const_cast<TarviumDeviceClient*>(this)->clock.clock().slept();
    }

    PavistoInstallation& installation;
    std::vector<std::u16string> confirmed;
};

TEST_F(TarviumDeviceClient, ListsAndAuthorisesThreePhones) {
    const FakePhone one = fake.addPhone(phone("Um", "1111111111aaaa"));
    const FakePhone two = fake.addPhone(phone("Dois", "2222222222aaaa"));
    const FakePhone three = fake.addPhone(phone("Três", "3333333333aaaa"));
    // Registered under another identity number, so it is not among the three offered.
    fake.addPhone(phone("Outra identidade", "4444444444aaaa", "98765432100"));
    // Only the third phone is linked beforehand, which the listing reports as alreadyExist.
    fake.linkPhone(code(installation), three.deviceCode);
    // Together with the expectations below, these counts make the phones answer in rounds: Dois on
    // the first poll, Três on the second, Um on the third. That gives the confirmed order and the
    // 3+2+1 polls.
    fake.setAuthorizationAnswer(one.deviceCode, PhoneAnswer::Approve, 2);
    fake.setAuthorizationAnswer(three.deviceCode, PhoneAnswer::Approve, 1);

    const std::vector<AuthorizableDevice> devices = offered();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].deviceName, u"Um");
    EXPECT_EQ(toNarrow(devices[1].deviceCode), two.deviceCode);
    EXPECT_EQ(devices[2].deviceName, u"Três");
    EXPECT_FALSE(devices[0].alreadyExist);
    EXPECT_TRUE(devices[2].alreadyExist);

    const AuthorizationResult result = wait(devices);

    EXPECT_TRUE(result.message.empty());
    EXPECT_EQ(result.condition, NetworkCondition::ONLINE);
    ASSERT_EQ(result.waits.size(), 3u);
    for (const AuthorizationWait& each : result.waits) EXPECT_TRUE(each.authorized);
    EXPECT_EQ(confirmed, (std::vector<std::u16string>{u"Dois", u"Três", u"Um"}));
    // Each round's pause is a second shorter than the last, starting at 6: three rounds give 6+5+4
    // = 15 seconds.
    EXPECT_EQ(slept(), std::chrono::seconds(6 + 5 + 4));
    EXPECT_EQ(fake.callsTo("/isAuthorized/").size(), 3u + 2u + 1u) << "a confirmed phone is not polled again";
    // Every call except registration and the hierarchy listing must carry a valid signature by the
    // installation key.
    for (const auto& call : fake.calls())
        EXPECT_TRUE(call.endpoint == "/create" || call.endpoint == "/listHierarchies" || call.signatureValid);

    // A fresh certificate list shows all three phones now linked to the installation.
    ASSERT_EQ(installation.listCertificates().status, RefreshStatus::UPDATED);
    EXPECT_EQ(installation.Devices.devices.size(), 3u);
}

TEST_F(TarviumDeviceClient, OneOfThreeRequestsAnswered500DropsEveryWait) {
    for (const char* name : {"Um", "Dois", "Três"})
        fake.addPhone(phone(name, std::string(name) == "Dois" ? "2222222222aaaa" : "", "12345678909"));
    const std::vector<AuthorizableDevice> devices = offered();
    ASSERT_EQ(devices.size(), 3u);
    TarviumFault fault{"/requestAuthorization/", zentrak::testing::CannedResponse::json("{}", 500)};
    // The fault matches only a request whose body has both tipooperacao and Dois's code. The
    // listing request, sent to the same endpoint, passes, and only the authorisation request for
    // the second phone gets the 500.
    fault.when = [](const std::string& content) {
        return content.find("tipooperacao") != std::string::npos &&
               content.find("2222222222aaaa") != std::string::npos;
    };
    fake.addFault(fault);

    const AuthorizationResult result = wait(devices);

    // One failed request discards the waits already started and returns OFFLINE with the status in
    // the message. The fake saw 1 listing and 2 authorisation requests, and no pause was taken.
    EXPECT_TRUE(result.waits.empty());
    EXPECT_EQ(result.message, "Autenticação não realizada. Erro HTTP 500");
    EXPECT_EQ(result.condition, NetworkCondition::OFFLINE);
    EXPECT_EQ(fake.callsTo("/requestAuthorization/").size(), 1u + 2u) << "the third phone is not asked";
    EXPECT_EQ(slept().count(), 0);
}

TEST_F(TarviumDeviceClient, ACancelThatIsTrueFromTheStartEndsAfterTheFirstPause) {
    for (const char* code : {"1111111111aaaa", "2222222222aaaa"}) {
        fake.addPhone(phone("Telefone", code));
        fake.setAuthorizationAnswer(code, PhoneAnswer::Ignore);
    }

    // A cancel that is already true still lets one round run: one 6-second pause and one poll of
    // each of the two phones, after which both waits come back unauthorised.
    const AuthorizationResult result = wait(offered(), kLinkDevices, [] { return true; });

    EXPECT_EQ(slept(), std::chrono::seconds(6));
    EXPECT_EQ(fake.callsTo("/isAuthorized/").size(), 2u);
    ASSERT_EQ(result.waits.size(), 2u);
    EXPECT_FALSE(result.waits[0].authorized);
    EXPECT_TRUE(result.message.empty());
    EXPECT_EQ(result.condition, NetworkCondition::ONLINE);
    EXPECT_TRUE(confirmed.empty());
}

TEST_F(TarviumDeviceClient, WaitEndsAtTheDeadlineOrWhenAPollIsOffline) {
    const FakePhone silent = fake.addPhone(phone("Mudo", "1111111111aaaa"));
    fake.setAuthorizationAnswer(silent.deviceCode, PhoneAnswer::Ignore);
    const std::vector<AuthorizableDevice> devices = offered();

    AuthorizationResult result = wait(devices);
    EXPECT_EQ(slept(), std::chrono::seconds(61)) << "6+5+4+3+2+1 and then every second until 60 have passed";
    ASSERT_EQ(result.waits.size(), 1u);
    EXPECT_FALSE(result.waits[0].authorized);
    EXPECT_EQ(result.condition, NetworkCondition::ONLINE);

    // A failed poll ends the wait after its first pause with OFFLINE and no message, yet the
    // phone's wait is still returned.
    fake.failNext("/isAuthorized/", 500);
    const auto before = slept();
    result = wait(devices);
    EXPECT_EQ(slept() - before, std::chrono::seconds(6));
    EXPECT_EQ(result.waits.size(), 1u);
    EXPECT_TRUE(result.message.empty());
    EXPECT_EQ(result.condition, NetworkCondition::OFFLINE);
}

TEST_F(TarviumDeviceClient, PhonesThatRefuseTheRequestGetNoWait) {
    const FakePhone away = fake.addPhone(phone("Longe", "1111111111aaaa"));
    // An unreachable phone gets no wait entry. The wait still takes its first 6-second pause and
    // stays ONLINE with no message.
    fake.setReachable(away.deviceCode, false);

    const AuthorizationResult result = wait(offered());

    EXPECT_TRUE(result.waits.empty());
    EXPECT_TRUE(result.message.empty());
    EXPECT_EQ(result.condition, NetworkCondition::ONLINE);
    EXPECT_EQ(slept(), std::chrono::seconds(6));
}

TEST_F(TarviumDeviceClient, ListingFailures) {
    // With no phones added, the listing is ONLINE with a message and no devices.
    AuthorizableDevicesResult listed = installation.listAuthorizableDevices(kIdentity);
    EXPECT_TRUE(listed.devices.empty());
    EXPECT_EQ(listed.message, "Nenhum dispositivo encontrado para esta identidade.");
    EXPECT_EQ(listed.condition, NetworkCondition::ONLINE);

    fake.failNext("/requestAuthorization/", 500);
    listed = installation.listAuthorizableDevices(kIdentity);
    EXPECT_EQ(listed.message, "Autenticação não realizada. Erro HTTP 500");
    EXPECT_EQ(listed.condition, NetworkCondition::OFFLINE);

    fake.addFault(
        {"/requestAuthorization/",
         fake.envelope(R"({"status": "true", "devices": [{"deviceCode": "x", "alreadyExist": "true"}]})")});
    // The service did answer, so the JSON library's conversion error is returned as the message
    // and the condition stays ONLINE.
    listed = installation.listAuthorizableDevices(kIdentity);  // a text where a boolean belongs
    EXPECT_EQ(listed.message, "Value is not convertible to bool.");
    EXPECT_EQ(listed.condition, NetworkCondition::ONLINE);

    // With the fake closed nothing connects: OFFLINE with an empty message, unlike an HTTP error
    // that names its status.
    fake.close();
    listed = installation.listAuthorizableDevices(kIdentity);
    EXPECT_TRUE(listed.message.empty());
    EXPECT_EQ(listed.condition, NetworkCondition::OFFLINE);
}

TEST_F(TarviumDeviceClient, MaintenanceRemovesThePhonesOfTheIdentity) {
    std::vector<FakePhone> phones;
    for (const char* code : {"1111111111aaaa", "2222222222aaaa", "3333333333aaaa"}) {
        phones.push_back(fake.addPhone(phone("Telefone", code)));
        fake.linkPhone(test::TarviumTest::code(installation), code);
    }
    const std::vector<AuthorizableDevice> devices = offered();
    // A maintenance authorisation on the first phone yields the desktopRequestCode that the
    // maintenance calls present.
    const AuthorizationResult reference = wait({devices[0]}, kMaintainDevices);
    ASSERT_EQ(reference.waits.size(), 1u);
    ASSERT_TRUE(reference.waits[0].authorized);
    EXPECT_EQ(fake.installation(code(installation))->linkedDevices.size(), 3u)
        << "a maintenance links nothing";

    const MaintenanceResult done =
        installation.maintenanceDevices(kIdentity, reference.waits[0].desktopRequestCode, {devices[1]});
    EXPECT_TRUE(done.done);
    EXPECT_TRUE(done.message.empty());
    EXPECT_TRUE(fake.phone(phones[1].deviceCode)->removed);
    const std::vector<AuthorizableDevice> left = offered();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(toNarrow(left[1].deviceCode), phones[2].deviceCode);

    const MaintenanceResult again =
        installation.maintenanceDevices(kIdentity, reference.waits[0].desktopRequestCode, {devices[2]});
    EXPECT_FALSE(again.done);
    EXPECT_EQ(again.message, "Manutenção não autorizada.");
    EXPECT_EQ(again.condition, NetworkCondition::ONLINE);

    fake.failNext("/maintenanceDevices/", 500);
    const MaintenanceResult failed = installation.maintenanceDevices(kIdentity, "x", {devices[2]});
    // Unlike listing and waiting, a 500 here leaves the condition ONLINE.
    EXPECT_EQ(failed.message, "Erro no retorno da autenticação. Erro HTTP 500");
    EXPECT_EQ(failed.condition, NetworkCondition::ONLINE);
}

TEST_F(TarviumDeviceClient, ACancelOnlyCountsWhenTheServiceConfirmsIt) {
    for (const char* code : {"1111111111aaaa", "2222222222aaaa"}) {
        fake.addPhone(phone("Telefone", code));
        fake.linkPhone(test::TarviumTest::code(installation), code);
    }
    // The refresh loads both phones. The first device and the list's LastModified are kept to show
    // what an unconfirmed cancel must leave untouched.
    ASSERT_EQ(installation.listCertificates().status, RefreshStatus::UPDATED);
    const std::shared_ptr<Device> first = installation.Devices.devices.at(0);
    const std::u16string lastModified = installation.Devices.LastModified;

    // Answered without confirming: a failure, and the phone stays.
    fake.addFault({"/cancelAuthorization/", fake.envelope(R"({"status": "false"})")});
    OperationResult result = installation.cancelAuthorization(*first);
    EXPECT_EQ(result.message, "O servidor não confirmou a remoção do dispositivo.");
    EXPECT_EQ(result.condition, NetworkCondition::ONLINE);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(installation.Devices.devices.size(), 2u);
    EXPECT_EQ(installation.Devices.LastModified, lastModified);

    fake.failNext("/cancelAuthorization/", 500);
    // A 500 reads as OFFLINE, and the phone stays in the list.
    result = installation.cancelAuthorization(*first);
    EXPECT_EQ(result.condition, NetworkCondition::OFFLINE);
    EXPECT_EQ(installation.Devices.devices.size(), 2u);

    // A confirmed cancel removes the device locally and clears LastModified, the value the
    // certificate list sends as If-Modified-Since. The fake then keeps only the second phone
    // linked.
    result = installation.cancelAuthorization(*first);
    EXPECT_TRUE(result.succeeded());
    ASSERT_EQ(installation.Devices.devices.size(), 1u);
    EXPECT_NE(installation.Devices.devices[0], first);
    EXPECT_TRUE(installation.Devices.LastModified.empty());
    EXPECT_EQ(fake.installation(code(installation))->linkedDevices,
              std::vector<std::string>{"2222222222aaaa"});

    // The service refuses a phone that is not linked, with its own reason.
    result = installation.cancelAuthorization(*first);
    EXPECT_EQ(result.message, "Dispositivo não vinculado a esta instalação.");
    EXPECT_EQ(installation.Devices.devices.size(), 1u);
}

// The push endpoints as the signature strategy uses them: a phone signs with its real key.
class FakePushSigning : public TarviumDeviceClient {
protected:
    // Posts body as an envelope signed with the installation key to the endpoint followed by the
    // installation code. The transport outcome is left in sent and the parsed answer is returned.
    Json::Value send(const std::string& endpoint, const Json::Value& body, TransportResult& sent) {
        Json::Value answer;
        sent = postSignedEnvelope(toWide(fake.serviceBaseUrl() + endpoint + code(installation)),
                                  kInstallationKeyName, body, answer);
        return answer;
    }

    // Checks a PKCS#1 v1.5 signature over hash with the certificate's public key. The duplicated
    // X509 is owned by the unique_ptr, and the key from X509_get0_pubkey is borrowed from it, so
    // it is not freed separately.
    static bool verifies(const varn::signer::Certificate& certificate, const EVP_MD* digest,
                         const std::string& hash, const std::string& signature) {
        std::unique_ptr<X509, decltype(&X509_free)> x509(certificate.duplicateX509(), X509_free);
        return zentrak::testing::verifiesPkcs1(
            X509_get0_pubkey(x509.get()), digest, std::vector<unsigned char>(hash.begin(), hash.end()),
            std::vector<unsigned char>(signature.begin(), signature.end()));
    }
};

TEST_F(FakePushSigning, APhoneSignsThePushedHashWithItsKey) {
    const FakePhone linked = fake.addPhone(phone("Moto G", "a1b2c3d4e5f60718293a"));
    fake.linkPhone(code(installation), linked.deviceCode);
    // The phone leaves two isDone polls pending before it signs, as the loop below expects.
    fake.setSigningAnswer(linked.deviceCode, PhoneAnswer::Approve, 2);
    ASSERT_EQ(installation.listCertificates().status, RefreshStatus::UPDATED);
    const KeyReference& reference = installation.Devices.devices.at(0)->KeyReferences.at(0);

    struct Case {
        std::string algorithm;
        const EVP_MD* digest;
        std::string hash;
    };
    const std::string digestInfoOfZeros =
        std::string("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19) +
        std::string(32, '\0');
    // The third case names no algorithm and passes digestInfoOfZeros as the hash: 19 fixed bytes
    // followed by 32 zero bytes. It is checked with a null digest.
    for (const Case& each :
         {Case{"SHA256", EVP_sha256(), std::string(32, '\x5a')},
          Case{"SHA1", EVP_sha1(), std::string(20, '\x01')}, Case{"", nullptr, digestInfoOfZeros}}) {
        Json::Value body;
        body["keyName"] = toNarrow(reference.KeyName);
        body["keyType"] = "RSA";
        body["hashAlgorithm"] = each.algorithm;
        body["hashContent"] = zentrak::testing::base64Encode(each.hash);
        TransportResult sent;
        const Json::Value pushed = send("/push/", body, sent);
        ASSERT_EQ(sent.httpStatus, 200);
        ASSERT_EQ(pushed["status"].asString(), "true");

        Json::Value poll;
        poll["requestCode"] = pushed["requestCode"];
        // The first two polls are pending; the third carries the base64 signature in hashArray.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(send("/isDone/", poll, sent)["status"].asString(), "false");
        const Json::Value done = send("/isDone/", poll, sent);
        ASSERT_EQ(done["status"].asString(), "true");
        ASSERT_TRUE(done["hashArray"].isArray());
        EXPECT_EQ(done["hashArray"][0]["status"].asString(), "true");
        const auto signature = zentrak::testing::base64Decode(done["hashArray"][0]["signedHash"].asString());
        ASSERT_TRUE(signature);
        EXPECT_TRUE(verifies(reference.Certificate, each.digest, each.hash, *signature)) << each.algorithm;
    }
    // One push is recorded per case.
    EXPECT_EQ(fake.pushes().size(), 3u);
}

TEST_F(FakePushSigning, RefusalsAndForeignRequests) {
    const FakePhone linked = fake.addPhone(phone("Moto G", "a1b2c3d4e5f60718293a"));
    fake.linkPhone(code(installation), linked.deviceCode);
    fake.setSigningAnswer(linked.deviceCode, PhoneAnswer::Refuse);
    Json::Value body;
    body["keyName"] = linked.keys[0].keyName;
    body["keyType"] = "RSA";
    body["hashAlgorithm"] = "SHA256";
    body["hashContent"] = zentrak::testing::base64Encode(std::string(32, '\x01'));
    TransportResult sent;
    Json::Value poll;
    poll["requestCode"] = send("/push/", body, sent)["requestCode"];
    // A refused signing still completes the request with status "true" but marks the hash entry
    // "false".
    const Json::Value refused = send("/isDone/", poll, sent);
    EXPECT_EQ(refused["status"].asString(), "true");
    EXPECT_EQ(refused["hashArray"][0]["status"].asString(), "false");

    body["keyName"] = "desconhecida";
    // A key name the phone does not hold is refused when pushed.
    EXPECT_EQ(send("/push/", body, sent)["status"].asString(), "false");

    const auto otherKey = zentrak::testing::generateRsaKey(1024);
    // Signing with a freshly generated key instead of the installation's makes the fake reject the
    // envelope with 403.
    setInstallationKeySigner([otherKey](const std::vector<unsigned char>& data, const std::u16string&) {
        const std::string signature =
            zentrak::testing::signSha256(otherKey.get(), std::string(data.begin(), data.end()));
        return std::vector<unsigned char>(signature.begin(), signature.end());
    });
    send("/push/", body, sent);
    EXPECT_EQ(sent.httpStatus, 403);
}

}  // namespace
}  // namespace zentrak::model
