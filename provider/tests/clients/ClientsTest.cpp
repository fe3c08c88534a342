// Real PKCS#11 clients load the built library by path, each as a process of its own, in a ZENTRAK_ROOT
// where the computer is enrolled at the sandbox's fake services.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>

#include "../support/WalletMode.h"
#include "EnrolledSandbox.h"
#include "platform/files.h"
#include "zentrak/testing/ScriptedDialogHost.h"
#include "zentrak/testing/TempRoot.h"

namespace zentrak::provider::pkcs11::test {
namespace {

const std::string kLibrary = ZENTRAK_PROVIDER_LIBRARY;

struct Outcome {
    int exitCode = -1;
    std::string output;  // standard output and error
};

Outcome run(const std::string& command) {
    Outcome result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, read);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

size_t count(const std::string& text, const std::string& what) {
    size_t found = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
    return found;
}

// The key's certificate exported by pkcs11-tool, and its public key as PEM.
std::string exportPublicKey(const std::string& id, const std::string& folder) {
    const std::string der = folder + "/cert-" + id + ".der";
    const std::string pem = folder + "/pub-" + id + ".pem";
    const auto read =
        run("pkcs11-tool --module " + kLibrary + " --read-object --type cert --id " + id + " -o " + der);
    EXPECT_EQ(read.exitCode, 0) << read.output;
    const auto key = run("openssl x509 -inform DER -in " + der + " -pubkey -noout -out " + pem);
    EXPECT_EQ(key.exitCode, 0) << key.output;
    return pem;
}

class Clients : public ::testing::Test {
protected:
    static void SetUpTestSuite() { enrolled_ = new EnrolledSandbox(); }
    static void TearDownTestSuite() {
        delete enrolled_;
        enrolled_ = nullptr;
    }

    static std::string file(const std::string& name) { return enrolled_->root() + "/" + name; }
    static std::string pkcs11Tool(const std::string& arguments) {
        return "pkcs11-tool --module " + kLibrary + " " + arguments;
    }

    // The dialog host's script for one approval of the Lumora key: PIN and one-time password typed, OK.
    static std::string lumoraApproval() {
        return "dialog 9\ntype 1002 " + enrolled_->credentials().at("lumora.pin") + "\ntype 1003 " +
               enrolled_->credentials().at("lumora.otp") + "\npress ok\n";
    }
    // pkcs11-tool signs the file data with the key (SHA256-RSA-PKCS) into the file signature.
    static Outcome signWithPkcs11Tool(const std::string& id, const std::string& data,
                                      const std::string& signature) {
        return run(pkcs11Tool("--login --pin '' --sign --mechanism SHA256-RSA-PKCS --id " + id + " -i " +
                              data + " -o " + signature));
    }
    // openssl checks the signature of the file data with the public key of the key's certificate.
    static Outcome verifyWithOpenSsl(const std::string& id, const std::string& data,
                                     const std::string& signature) {
        return run("openssl dgst -sha256 -verify " + exportPublicKey(id, enrolled_->root()) + " -signature " +
                   signature + " " + data);
    }
    // A PKCS#11 URI naming the private key with this id (hexadecimal digits).
    static std::string uri(const std::string& id) {
        std::string escaped;
        for (size_t i = 0; i < id.size(); i += 2) escaped += "%" + id.substr(i, 2);
        return "pkcs11:id=" + escaped + ";type=private";
    }

    static EnrolledSandbox* enrolled_;
};

EnrolledSandbox* Clients::enrolled_ = nullptr;

TEST_F(Clients, PkcsToolListsTheSlotAndTheObjects) {
    const Outcome slots = run(pkcs11Tool("--list-slots"));
    ASSERT_EQ(slots.exitCode, 0) << slots.output;
    EXPECT_NE(slots.output.find("(0x8)"), std::string::npos) << slots.output;
    EXPECT_NE(slots.output.find("Zentrak"), std::string::npos) << slots.output;

    const Outcome publicObjects = run(pkcs11Tool("--list-objects"));
    ASSERT_EQ(publicObjects.exitCode, 0) << publicObjects.output;
    EXPECT_EQ(count(publicObjects.output, "Certificate Object"), 2u) << publicObjects.output;
    EXPECT_EQ(count(publicObjects.output, "Private Key Object"), 0u) << publicObjects.output;

    const Outcome all = run(pkcs11Tool("--login --pin '' --list-objects"));
    ASSERT_EQ(all.exitCode, 0) << all.output;
    EXPECT_EQ(count(all.output, "Certificate Object"), 2u) << all.output;
    EXPECT_EQ(count(all.output, "Private Key Object"), 2u) << all.output;
    EXPECT_NE(all.output.find(enrolled_->phoneKeyId()), std::string::npos) << all.output;
    EXPECT_NE(all.output.find(enrolled_->lumoraKeyId()), std::string::npos) << all.output;
}

TEST_F(Clients, PkcsToolExportsTheCertificates) {
    for (const std::string& id : {enrolled_->phoneKeyId(), enrolled_->lumoraKeyId()}) {
        const std::string der = file("cert-" + id + ".der");
        const Outcome read = run(pkcs11Tool("--read-object --type cert --id " + id + " -o " + der));
        ASSERT_EQ(read.exitCode, 0) << read.output;
        const Outcome parsed = run("openssl x509 -inform DER -in " + der + " -noout -subject");
        EXPECT_EQ(parsed.exitCode, 0) << parsed.output;
        EXPECT_NE(parsed.output.find("CN"), std::string::npos) << parsed.output;
    }
}

TEST_F(Clients, PkcsToolSignsWithThePhoneKey) {
    const std::string id = enrolled_->phoneKeyId();
    const std::string data = file("document.txt"), signature = file("document.phone.sig");
    zentrak::testing::writeTextFile(data, "contrato assinado no telefone\n");
    const Outcome signed_ = signWithPkcs11Tool(id, data, signature);
    ASSERT_EQ(signed_.exitCode, 0) << signed_.output;
    const Outcome verified = verifyWithOpenSsl(id, data, signature);
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
}

TEST_F(Clients, PkcsToolSignsWithTheLumoraKeyOnceThePinAndOneTimePasswordAreTyped) {
    zentrak::testing::ScriptedDialogHost host(lumoraApproval());
    const std::string id = enrolled_->lumoraKeyId();
    const std::string data = file("document.txt"), signature = file("document.lumora.sig");
    zentrak::testing::writeTextFile(data, "contrato assinado no Lumora\n");
    const Outcome signed_ = signWithPkcs11Tool(id, data, signature);
    ASSERT_EQ(signed_.exitCode, 0) << signed_.output;
    EXPECT_EQ(host.logLines("dialog 9 ").size(), 1u);
    EXPECT_EQ(host.logLines("end 1").size(), 1u);
    EXPECT_TRUE(host.logLines("error").empty());
    const Outcome verified = verifyWithOpenSsl(id, data, signature);
    EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
}

TEST_F(Clients, PkcsToolSignsWithTheLumoraKeyInPushModeOnceThePhoneApproves) {
    provider::test::setWalletMode(u"push");
    zentrak::testing::ScriptedDialogHost host("dialog 10\n");  // the waiting dialog, left alone
    const std::string id = enrolled_->lumoraKeyId();
    const std::string data = file("pushed.txt"), signature = file("pushed.sig");
    zentrak::testing::writeTextFile(data, "aprovado no telefone\n");
    const Outcome signed_ = signWithPkcs11Tool(id, data, signature);
    provider::test::setWalletMode(u"local");
    ASSERT_EQ(signed_.exitCode, 0) << signed_.output;
    EXPECT_EQ(host.logLines("dialog 9 ").size(), 0u);
    EXPECT_EQ(host.logLines("end"), std::vector<std::string>{"end 2"});
    EXPECT_TRUE(enrolled_->sandbox().lumora().sessions().back().push);
    const Outcome verified = verifyWithOpenSsl(id, data, signature);
    EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
}

TEST_F(Clients, GnuTlsSignsWithTheLumoraKeyAndChecksTheSignature) {
    zentrak::testing::ScriptedDialogHost host(lumoraApproval());
    const Outcome tested = run("p11tool --provider " + kLibrary + " --login --set-pin='' --test-sign '" +
                               uri(enrolled_->lumoraKeyId()) + "'");
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    EXPECT_NE(tested.output.find("Signing using RSA-SHA256... ok"), std::string::npos) << tested.output;
    EXPECT_NE(tested.output.find("Verifying against private key parameters... ok"), std::string::npos)
        << tested.output;
    EXPECT_EQ(host.logLines("end 1").size(), 1u);
}

// One approval serves the key for the rest of the process: the second signature shows no dialog (the
// script has none left for it). A new process asks again.
TEST_F(Clients, ASecondLumoraSignatureInTheSameProcessShowsNoDialog) {
    zentrak::testing::ScriptedDialogHost host(lumoraApproval());
    const size_t sessionsBefore =
        enrolled_->sandbox().lumora().callsTo(zentrak::testing::LumoraEndpoint::Session).size();
    const std::string script = file("twice.py");
    zentrak::testing::writeTextFile(script, R"(
import sys
import PyKCS11
from PyKCS11.LowLevel import CKF_SERIAL_SESSION, CKO_PRIVATE_KEY, CKA_CLASS, CKA_ID
lib = PyKCS11.PyKCS11Lib()
lib.load(sys.argv[1])
session = lib.openSession(8, CKF_SERIAL_SESSION)
session.login('')
key = session.findObjects([(CKA_CLASS, CKO_PRIVATE_KEY), (CKA_ID, bytes.fromhex(sys.argv[2]))])[0]
mechanism = PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS, None)
for number, text in enumerate((b'primeiro documento\n', b'segundo documento\n')):
    with open('%s/twice-%d.txt' % (sys.argv[3], number), 'wb') as document:
        document.write(text)
    with open('%s/twice-%d.sig' % (sys.argv[3], number), 'wb') as signature:
        signature.write(bytes(session.sign(key, text, mechanism)))
)");
    const std::string id = enrolled_->lumoraKeyId();
    const Outcome python =
        run("/usr/bin/python3 " + script + " " + kLibrary + " " + id + " " + enrolled_->root());
    ASSERT_EQ(python.exitCode, 0) << python.output;
    const std::string publicKey = exportPublicKey(id, enrolled_->root());
    for (const std::string number : {"0", "1"}) {
        const Outcome verified =
            run("openssl dgst -sha256 -verify " + publicKey + " -signature " +
                file("twice-" + number + ".sig") + " " + file("twice-" + number + ".txt"));
        EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
    }
    EXPECT_EQ(host.logLines("dialog 9 ").size(), 1u);
    EXPECT_TRUE(host.logLines("error").empty()) << "a second dialog was started";
    EXPECT_EQ(enrolled_->sandbox().lumora().callsTo(zentrak::testing::LumoraEndpoint::Session).size(),
              sessionsBefore + 1);
}

TEST_F(Clients, OpenSslSignsThroughTheEngineWithAPkcs11Uri) {
    const std::string id = enrolled_->phoneKeyId();
    const std::string config = file("openssl.cnf");
    zentrak::testing::writeTextFile(config,
                                    "openssl_conf = openssl_init\n[openssl_init]\nengines = engines\n"
                                    "[engines]\npkcs11 = pkcs11\n[pkcs11]\nengine_id = pkcs11\n"
                                    "MODULE_PATH = " +
                                        kLibrary + "\ninit = 0\n");
    const std::string data = file("engine.txt"), signature = file("engine.sig");
    zentrak::testing::writeTextFile(data, "assinado pelo openssl\n");
    const Outcome signed_ =
        run("OPENSSL_CONF=" + config + " openssl dgst -sha256 -engine pkcs11 -keyform engine -sign '" +
            uri(id) + ";pin-value=' -out " + signature + " " + data);
    ASSERT_EQ(signed_.exitCode, 0) << signed_.output;
    const Outcome verified = verifyWithOpenSsl(id, data, signature);
    EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
}

TEST_F(Clients, GnuTlsListsEverything) {
    const Outcome listed = run("p11tool --provider " + kLibrary + " --list-all --login --set-pin=''");
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_EQ(count(listed.output, "Type: X.509 Certificate"), 2u) << listed.output;
    EXPECT_EQ(count(listed.output, "Type: Private key"), 2u) << listed.output;
}

TEST_F(Clients, NssListsTheCertificates) {
    const std::string database = "sql:" + file("nssdb");
    platform::makeFolders(file("nssdb"), 0700);
    ASSERT_EQ(run("certutil -N -d " + database + " --empty-password").exitCode, 0);
    const Outcome added = run("modutil -force -dbdir " + database + " -add Zentrak -libfile " + kLibrary);
    ASSERT_EQ(added.exitCode, 0) << added.output;
    const Outcome listed = run("certutil -L -d " + database + " -h all");
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_EQ(count(listed.output, "Zentrak:"), 2u) << listed.output;
}

TEST_F(Clients, PythonSeesTheTokenAsTheStandardSays) {
    const std::string script = file("edges.py");
    zentrak::testing::writeTextFile(script, R"(
import sys
import PyKCS11
from PyKCS11.LowLevel import CKF_SERIAL_SESSION, CKO_PRIVATE_KEY, CKA_CLASS, CKA_ID, CKA_LABEL
lib = PyKCS11.PyKCS11Lib()
lib.load(sys.argv[1])
assert lib.getSlotList() == [8], lib.getSlotList()
assert lib.getSlotList(tokenPresent=True) == [8]
info = lib.getMechanismInfo(8, 'CKM_SHA256_RSA_PKCS')
assert (info.ulMinKeySize, info.ulMaxKeySize, info.flags) == (2048, 2048, 0x801), info
for slot in (0, 1):
    try:
        lib.getTokenInfo(slot)
        sys.exit('slot %d answered' % slot)
    except PyKCS11.PyKCS11Error as error:
        assert error.value == PyKCS11.CKR_SLOT_ID_INVALID, error
session = lib.openSession(8, CKF_SERIAL_SESSION)
other = lib.openSession(8, CKF_SERIAL_SESSION)
assert session.findObjects([(CKA_CLASS, CKO_PRIVATE_KEY)]) == []
session.login('')
keys = other.findObjects([(CKA_CLASS, CKO_PRIVATE_KEY)])
assert len(keys) == 2, keys
ids = [bytes(other.getAttributeValue(key, [CKA_ID])[0]) for key in keys]
assert all(len(i) == 20 for i in ids), ids
labels = other.getAttributeValue(keys[0], [CKA_LABEL])
assert ' emitido por ' in labels[0], labels
session.closeSession()
assert len(other.findObjects([(CKA_CLASS, CKO_PRIVATE_KEY)])) == 2  # still logged in
other.closeSession()
session = lib.openSession(8, CKF_SERIAL_SESSION)
assert session.findObjects([(CKA_CLASS, CKO_PRIVATE_KEY)]) == []  # the last session logged out
print('ok')
)");
    const Outcome python = run("/usr/bin/python3 " + script + " " + kLibrary);
    EXPECT_EQ(python.exitCode, 0) << python.output;
    EXPECT_NE(python.output.find("ok"), std::string::npos) << python.output;
}

}  // namespace
}  // namespace zentrak::provider::pkcs11::test
