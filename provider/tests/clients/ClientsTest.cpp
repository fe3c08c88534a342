// Real PKCS#11 clients load the built library by path, each as a process of its own, in a ZENTRAK_ROOT
// where the computer is enrolled at the sandbox's fake services.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "../support/WalletMode.h"
#include "EnrolledSandbox.h"
#include "platform/files.h"
#include "zentrak/testing/ScriptedDialogHost.h"
#include "zentrak/testing/TempRoot.h"
#include "zentrak/testing/TestCertificates.h"

// Handed to posix_spawnp so openssl inherits the test's own environment.
extern char** environ;

namespace zentrak::provider::pkcs11::test {
namespace {

// Every client below loads this same built module by path.
const std::string kLibrary = ZENTRAK_PROVIDER_LIBRARY;

// exitCode stays -1 when the command could not be started or did not exit normally.
struct Outcome {
    int exitCode = -1;
    std::string output;  // standard output and error
};

// Runs the command through the shell with standard error merged into the captured output, reading
// until end of file before pclose collects the status.
Outcome run(const std::string& command) {
    Outcome result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, read);
    const int status = ::pclose(pipe);
    // A child ended by a signal reports -1 rather than a code.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

size_t count(const std::string& text, const std::string& what) {
    size_t found = 0;
    // The search resumes one character after each hit, so overlapping matches count: "aa" in "aaa"
    // counts 2.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
    return found;
}

// `openssl s_server` on a loopback port of its choosing, for one connection; its standard output and
// error come through a pipe. Its standard input stays open and silent: at its end the server would quit.
class TlsServer {
public:
    // Both pipes are close-on-exec, so only the copies duplicated onto descriptors 0, 1 and 2
    // reach the child. The parent keeps the write end of its input so the server never sees end of
    // input.
    explicit TlsServer(std::vector<std::string> arguments) {
        int ends[2], input[2];
        // Any early return leaves port_ empty, which callers read as "not listening".
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        if (::pipe2(input, O_CLOEXEC) != 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            return;
        }
        input_ = input[1];
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
        // Port 0 lets s_server pick a free port, and -naccept 1 makes it exit after a single
        // connection.
        arguments.insert(arguments.begin(),
                         {"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1"});
        std::vector<char*> argv;
        // argv points into the strings of arguments, which outlive the spawn call.
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int error = ::posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        ::close(input[0]);
        // pid_ is reset so the destructor kills and waits for nothing.
        if (error != 0) {
            pid_ = -1;
            ::close(ends[0]);
            return;
        }
        output_ = ends[0];
        // Listening once it says "ACCEPT 127.0.0.1:<port>".
        static const std::regex kAccept("ACCEPT 127\\.0\\.0\\.1:([0-9]+)\n");
        std::smatch accepted;
        // Reads until the ACCEPT line shows up or output ends. The whole of printed_ is searched
        // each time, so a line split across reads still matches once complete.
        while (readSome() && !std::regex_search(printed_, accepted, kAccept)) {
        }
        // accepted holds positions inside printed_, so the port is copied out before any further
        // read changes that string.
        if (!accepted.empty()) port_ = accepted[1];
    }
    // SIGKILL and waitpid also reap a server that already ended, leaving no zombie; then both pipe
    // ends are closed.
    ~TlsServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) ::close(output_);
        if (input_ >= 0) ::close(input_);
    }
    // Copies would kill the same process and close the same descriptors twice.
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    // Empty when it did not start listening.
    const std::string& port() const { return port_; }
    const std::string& printed() const { return printed_; }
    // All it printed, once the connection is over and it has ended.
    const std::string& finish() {
        // End of file arrives once the server has exited after its one connection and every copy
        // of the write end is closed.
        while (readSome()) {
        }
        return printed_;
    }

private:
    // False at the end of its output. The bound is a safety net against a server left waiting.
    bool readSome() {
        pollfd ready{output_, POLLIN, 0};
        char buffer[4096];
        // Waits at most 120000 ms (two minutes) per read; an unstarted server (output_ < 0)
        // returns false at once.
        if (output_ < 0 || ::poll(&ready, 1, 120000) <= 0) return false;
        const ssize_t read = ::read(output_, buffer, sizeof buffer);
        // Zero is end of file and a negative count an error; both end the reading.
        if (read <= 0) return false;
        printed_.append(buffer, static_cast<size_t>(read));
        return true;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    int input_ = -1;
    std::string port_;
    std::string printed_;
};

// The key's certificate exported by pkcs11-tool, and its public key as PEM.
std::string exportPublicKey(const std::string& id, const std::string& folder) {
    // Both paths come from the id: id "ab" gives folder/cert-ab.der and folder/pub-ab.pem.
    const std::string der = folder + "/cert-" + id + ".der";
    const std::string pem = folder + "/pub-" + id + ".pem";
    const auto read =
        run("pkcs11-tool --module " + kLibrary + " --read-object --type cert --id " + id + " -o " + der);
    // EXPECT rather than ASSERT because the function returns a value; a failure is recorded and
    // the path is still returned.
    EXPECT_EQ(read.exitCode, 0) << read.output;
    const auto key = run("openssl x509 -inform DER -in " + der + " -pubkey -noout -out " + pem);
    EXPECT_EQ(key.exitCode, 0) << key.output;
    return pem;
}

// Every test of the suite shares one enrolled root, created once before the first test, so files
// and service call logs accumulate across tests.
class Clients : public ::testing::Test {
protected:
    // Deleted and reset in TearDownTestSuite, so a derived suite can build its own afterwards.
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
        // `--pin ''` passes an empty PIN through the shell; the Lumora key's approval comes from
        // the dialog host instead.
        return run(pkcs11Tool("--login --pin '' --sign --mechanism SHA256-RSA-PKCS --id " + id + " -i " +
                              data + " -o " + signature));
    }
    // openssl checks the signature of the file data with the public key of the key's certificate.
    static Outcome verifyWithOpenSsl(const std::string& id, const std::string& data,
                                     const std::string& signature) {
        // The certificate is exported afresh on every check, overwriting the files from earlier
        // ones.
        return run("openssl dgst -sha256 -verify " + exportPublicKey(id, enrolled_->root()) + " -signature " +
                   signature + " " + data);
    }
    // A PKCS#11 URI naming the object of this type ("private", "cert") with this id (hexadecimal digits).
    static std::string uri(const std::string& id, const std::string& type = "private") {
        std::string escaped;
        // Percent-escapes each pair of hex digits: id "0a1b" becomes "%0a%1b". The id is read two
        // digits at a time, so it is expected to have an even length.
        for (size_t i = 0; i < id.size(); i += 2) escaped += "%" + id.substr(i, 2);
        return "pkcs11:id=" + escaped + ";type=" + type;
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
    // Without a login the private key objects stay hidden while both certificates are listed.
    EXPECT_EQ(count(publicObjects.output, "Private Key Object"), 0u) << publicObjects.output;

    // After login both private keys appear, and each key's id must occur in the listing.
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
        // Only checks that openssl parses the exported DER and finds a CN in its subject.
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

// The host's script answers the Lumora approval dialog, and its log must show exactly one dialog,
// one "end 1" and no error.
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
    // Mode is set back to local before any assertion can return early, so later tests on the
    // shared sandbox do not inherit push mode.
    provider::test::setWalletMode(u"push");
    // Only the waiting dialog is expected; the script takes no action, and the log must then show
    // "end 2".
    zentrak::testing::ScriptedDialogHost host("dialog 10\n");  // the waiting dialog, left alone
    const std::string id = enrolled_->lumoraKeyId();
    const std::string data = file("pushed.txt"), signature = file("pushed.sig");
    zentrak::testing::writeTextFile(data, "aprovado no telefone\n");
    const Outcome signed_ = signWithPkcs11Tool(id, data, signature);
    provider::test::setWalletMode(u"local");
    ASSERT_EQ(signed_.exitCode, 0) << signed_.output;
    EXPECT_EQ(host.logLines("dialog 9 ").size(), 0u);
    EXPECT_EQ(host.logLines("end"), std::vector<std::string>{"end 2"});
    // The last Lumora session recorded by the sandbox must be marked as pushed.
    EXPECT_TRUE(enrolled_->sandbox().lumora().sessions().back().push);
    const Outcome verified = verifyWithOpenSsl(id, data, signature);
    EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
}

TEST_F(Clients, GnuTlsSignsWithTheLumoraKeyAndChecksTheSignature) {
    zentrak::testing::ScriptedDialogHost host(lumoraApproval());
    // p11tool signs with the key named by the URI and verifies the signature itself.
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
    // Counted before the run because earlier tests of the suite have already opened Lumora
    // sessions.
    const size_t sessionsBefore =
        enrolled_->sandbox().lumora().callsTo(zentrak::testing::LumoraEndpoint::Session).size();
    const std::string script = file("twice.py");
    // One Python process logs in once, then signs two documents with the same key and writes each
    // document and signature into the root.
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
    // Each literal is copied into a std::string so it can be joined to the file names.
    for (const std::string number : {"0", "1"}) {
        const Outcome verified =
            run("openssl dgst -sha256 -verify " + publicKey + " -signature " +
                file("twice-" + number + ".sig") + " " + file("twice-" + number + ".txt"));
        EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
    }
    EXPECT_EQ(host.logLines("dialog 9 ").size(), 1u);
    EXPECT_TRUE(host.logLines("error").empty()) << "a second dialog was started";
    // Exactly one new Lumora session shows that the second signature reused the first approval.
    EXPECT_EQ(enrolled_->sandbox().lumora().callsTo(zentrak::testing::LumoraEndpoint::Session).size(),
              sessionsBefore + 1);
}

TEST_F(Clients, OpenSslSignsThroughTheEngineWithAPkcs11Uri) {
    const std::string id = enrolled_->phoneKeyId();
    const std::string config = file("openssl.cnf");
    // The configuration makes openssl load the pkcs11 engine with this module; init = 0 leaves the
    // engine uninitialized at load.
    zentrak::testing::writeTextFile(config,
                                    "openssl_conf = openssl_init\n[openssl_init]\nengines = engines\n"
                                    "[engines]\npkcs11 = pkcs11\n[pkcs11]\nengine_id = pkcs11\n"
                                    "MODULE_PATH = " +
                                        kLibrary + "\ninit = 0\n");
    const std::string data = file("engine.txt"), signature = file("engine.sig");
    zentrak::testing::writeTextFile(data, "assinado pelo openssl\n");
    // The URI gets an empty pin-value so the engine logs in without prompting.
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
    // With login, p11tool must list both certificates and both private keys.
    EXPECT_EQ(count(listed.output, "Type: X.509 Certificate"), 2u) << listed.output;
    EXPECT_EQ(count(listed.output, "Type: Private key"), 2u) << listed.output;
}

TEST_F(Clients, NssListsTheCertificates) {
    const std::string database = "sql:" + file("nssdb");
    platform::makeFolders(file("nssdb"), 0700);
    // Creates an empty NSS database with no password; modutil then adds the module to it.
    ASSERT_EQ(run("certutil -N -d " + database + " --empty-password").exitCode, 0);
    const Outcome added = run("modutil -force -dbdir " + database + " -add Zentrak -libfile " + kLibrary);
    ASSERT_EQ(added.exitCode, 0) << added.output;
    const Outcome listed = run("certutil -L -d " + database + " -h all");
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    // Certificates held on the module's token are listed prefixed with the token name, so two
    // prefixes mean both certificates.
    EXPECT_EQ(count(listed.output, "Zentrak:"), 2u) << listed.output;
}

TEST_F(Clients, PythonSeesTheTokenAsTheStandardSays) {
    const std::string script = file("edges.py");
    // Probes the slot list and mechanism info, rejects slots 0 and 1, shares one login across two
    // sessions and checks that closing the last session logs out. It also checks that key ids are
    // 20 bytes and labels contain ' emitido por '.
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
    // The script prints "ok" only after every assertion has passed.
    EXPECT_NE(python.output.find("ok"), std::string::npos) << python.output;
}

// TLS client authentication with the phone's key: gnutls-cli names the certificate and the key by PKCS#11
// URIs of the module; `openssl s_server` on loopback asks for a client certificate issued by the phone's
// authority. The key signs RSA PKCS#1 v1.5 only: TLS 1.2 works, TLS 1.3 (RSA-PSS only) cannot.
struct TlsCase {
    const char* name;
    // Empty means s_server's defaults, which offer both TLS 1.2 and 1.3.
    std::vector<std::string> serverVersions;  // s_server's version switches; none: TLS 1.2 and 1.3
    std::string clientPriority;               // gnutls-cli's --priority; empty: its defaults
    // Whether the handshake must succeed with the phone's certificate.
    bool authenticated;
};
// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const TlsCase& tls, std::ostream* out) {
    *out << tls.name;
}

// Its SetUpTestSuite hides the base one and calls it first, so enrolled_ exists before the TLS
// files are written into its root.
class TlsClientAuthentication : public Clients, public ::testing::WithParamInterface<TlsCase> {
protected:
    static void SetUpTestSuite() {
        Clients::SetUpTestSuite();
        using namespace zentrak::testing;
        const TestAuthority authority("Autoridade do Servidor TLS");
        const KeyPtr key = generateRsaKey();
        CertificateSpec server;
        server.subject = {{"CN", "127.0.0.1"}};
        server.extensions = {{"basicConstraints", "critical,CA:FALSE"},
                             {"keyUsage", "critical,digitalSignature,keyEncipherment"},
                             {"extendedKeyUsage", "serverAuth"}};
        // The IP address in the subject alternative names lets gnutls-cli match the server
        // certificate to 127.0.0.1.
        server.altNames = {AltName::ip("127.0.0.1")};
        writeTextFile(file("tls-server.pem"), toPem(authority.issue(server, key.get()).get()));
        writeTextFile(file("tls-server.key"), privateKeyPem(key.get()));
        writeTextFile(file("tls-server-ca.pem"), toPem(authority.certificate().get()));
        // The server trusts only the phone's authority, so only the phone's certificate can
        // authenticate.
        writeTextFile(file("tls-client-ca.pem"),
                      toPem(enrolled_->sandbox().tarvium().phoneAuthority().certificate().get()));
    }
};

TEST_P(TlsClientAuthentication, GnuTlsAuthenticatesWithThePhoneKeyInTls12Only) {
    const TlsCase& tls = GetParam();
    std::vector<std::string> arguments = {"-cert", file("tls-server.pem"), "-key", file("tls-server.key")};
    // A client certificate is required, and its chain must verify.
    arguments.insert(arguments.end(),
                     {"-Verify", "1", "-verify_return_error", "-CAfile", file("tls-client-ca.pem")});
    // The case's version switches come last, after the certificate and verification options.
    arguments.insert(arguments.end(), tls.serverVersions.begin(), tls.serverVersions.end());
    TlsServer server(arguments);
    // An empty port means the server never printed its ACCEPT line; its output shows why.
    ASSERT_FALSE(server.port().empty()) << server.printed();
    // Pushes are counted relative to this point because earlier tests already used the phone.
    const size_t pushesBefore = enrolled_->sandbox().tarvium().pushes().size();

    const std::string id = enrolled_->phoneKeyId();
    const std::string priority = tls.clientPriority.empty() ? "" : " --priority " + tls.clientPriority;
    const Outcome client =
        run("gnutls-cli --provider " + kLibrary + " --x509cafile " + file("tls-server-ca.pem") +
            " --x509certfile '" + uri(id, "cert") + "' --x509keyfile '" + uri(id) + ";pin-value='" +
            priority + " -p " + server.port() + " 127.0.0.1 </dev/null");
    // Read after the client has finished, since the server only ends once its single connection is
    // over.
    const std::string& seen = server.finish();
    const auto pushes = enrolled_->sandbox().tarvium().pushes();
    if (tls.authenticated) {
        EXPECT_EQ(client.exitCode, 0) << client.output;
        EXPECT_NE(client.output.find("- Description: (TLS1.2-X.509)"), std::string::npos) << client.output;
        EXPECT_NE(client.output.find("- Handshake was completed"), std::string::npos) << client.output;
        // The server checked the phone's certificate and a PKCS#1 v1.5 signature over SHA-256.
        const std::string certificate =
            zentrak::testing::toPem(enrolled_->sandbox().phone().keys[0].certificate.get());
        EXPECT_NE(seen.find("Client certificate\n" + certificate), std::string::npos) << seen;
        EXPECT_NE(seen.find("Peer signature type: RSA\n"), std::string::npos) << seen;
        EXPECT_NE(seen.find("Peer signing digest: SHA256\n"), std::string::npos) << seen;
        // One signature, made by the phone.
        ASSERT_EQ(pushes.size(), pushesBefore + 1);
        EXPECT_FALSE(pushes.back().signature.empty());
    } else {
        // No signature is asked of the phone: the client sends no certificate and the server refuses.
        EXPECT_NE(client.exitCode, 0) << client.output;
        EXPECT_NE(client.output.find("- No certificate was sent to peer"), std::string::npos)
            << client.output;
        EXPECT_NE(seen.find("peer did not return a certificate"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("Client certificate"), std::string::npos) << seen;
        // No new push shows the key was never asked to sign.
        EXPECT_EQ(pushes.size(), pushesBefore);
    }
}

// Each case's name becomes its test name through the lambda.
INSTANTIATE_TEST_SUITE_P(
    Versions, TlsClientAuthentication,
    ::testing::Values(TlsCase{"Tls12Server", {"-tls1_2"}, "", true},
                      // A server that offers TLS 1.3 too: the client chooses it unless limited to TLS 1.2.
                      TlsCase{"Tls12And13Server", {}, "", false},
                      TlsCase{"Tls12And13ServerClientLimitedToTls12", {}, "NORMAL:-VERS-TLS1.3", true},
                      TlsCase{"Tls13OnlyServer", {"-tls1_3"}, "", false}),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentrak::provider::pkcs11::test
