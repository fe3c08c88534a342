#pragma once
// Shared by the model's tests: service settings, certificates made at test time, file helpers.
#include <json/json.h>
#include <signal.h>
#include <sys/resource.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/files.h"
#include "varn/signer/Encoding.h"
#include "zentrak/model/HierarchyRefresh.h"
#include "zentrak/model/Paths.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/model/SignatureStrategy.h"
#include "zentrak/model/Text.h"
#include "zentrak/testing/TempRoot.h"
#include "zentrak/testing/TestCertificates.h"

namespace zentrak::model::test {

// The service addresses are read once per process: every test uses the same settings.
inline const std::u16string kBaseUrl = u"https://tarvium.test/VarnsignerServices/desktop";
inline const std::u16string kLumoraHost = u"lumora.test";

inline void writeServiceSettings() {
    zentrak::testing::writeTextFile(
        applicationConfigPath(),
        "tarvium.url = https://tarvium.test/\r\nlumora.url = https://lumora.test\r\n");
    serviceBaseUrl();
    lumoraServiceHost();
    setHierarchyRefresh(nullptr);  // loads stay off the network unless a test installs a refresh
}

// Files of this process cannot grow beyond the given size while the object lives: a write beyond it
// fails as on a full disk (also for root, whom permissions do not stop).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    sighandler_t previousHandler_;
};

// Base64 DER of a small self-signed certificate with the given common name (made once per name).
inline std::string certificateBase64(const std::string& commonName) {
    static std::mutex mutex;
    static std::map<std::string, std::string> made;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = made.find(commonName);
    if (found != made.end()) return found->second;
    static const zentrak::testing::KeyPtr key = zentrak::testing::generateRsaKey(1024);
    zentrak::testing::CertificateSpec spec;
    spec.subject = {{"CN", commonName}};
    const auto certificate = zentrak::testing::issueCertificate(spec, key.get());
    return made[commonName] = varn::signer::encodeBase64(zentrak::testing::toDer(certificate.get()));
}

inline std::string readText(const std::string& path) {
    return platform::readFile(path).value_or("");
}

// Counts the hierarchy refreshes of the loads in its scope.
class RefreshRecorder {
public:
    explicit RefreshRecorder(bool changes = false) {
        setHierarchyRefresh([this, changes](PavistoInstallation&, bool& changed) {
            ++calls;
            if (changes) changed = true;
        });
    }
    ~RefreshRecorder() { setHierarchyRefresh(nullptr); }
    int calls = 0;
};

// Two distinct strategies in place of the process-wide ones, for the life of the object.
class StrategyScope {
public:
    class Fake : public SignatureStrategy {
    public:
        void openSession(SessionResult&, const KeyReference&, const UserAuthentication*) override {}
        void sign(const KeyReference&, const std::u16string&, const uint8_t*, size_t, uint8_t*, size_t,
                  const UserAuthentication*) override {}
        InteractionState interactionState() const override { return InteractionState::NO_USER_INTERACTION; }
    };
    StrategyScope() : previousPavisto_(pavistoSignatureStrategy), previousLumora_(lumoraSignatureStrategy) {
        pavistoSignatureStrategy = &pavisto;
        lumoraSignatureStrategy = &lumora;
    }
    ~StrategyScope() {
        pavistoSignatureStrategy = previousPavisto_;
        lumoraSignatureStrategy = previousLumora_;
    }
    Fake pavisto;
    Fake lumora;

private:
    SignatureStrategy* previousPavisto_;
    SignatureStrategy* previousLumora_;
};

inline Json::Value parseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        throw std::runtime_error("bad test JSON: " + errors);
    return value;
}

}  // namespace zentrak::model::test
