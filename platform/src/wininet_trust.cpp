#include "wininet_trust.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "certstore_internal.h"
#include "filestamp.h"
#include "platform/forksafe.h"
#include "platform/tlstrust.h"

namespace platform::wininet {

namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

struct SystemAuthorities {
    std::vector<X509Ptr> bundle;  // parsed once
    std::string folder;           // hashed folder, looked up on demand
    bool useOpenSslDefaults = false;
};

// Reads the system bundle (tens of milliseconds), once in each process: a child reads its own rather
// than wait on a reading its parent may have been in the middle of.
SystemAuthorities readSystemAuthorities() {
    SystemAuthorities found;
    std::string file;
    if (CURL* easy = curl_easy_init()) {
        char* text = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &text) == CURLE_OK && text) file = text;
        text = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &text) == CURLE_OK && text) found.folder = text;
        curl_easy_cleanup(easy);
    }
    found.useOpenSslDefaults = file.empty() && found.folder.empty();
    if (!file.empty()) {
        std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(file.c_str(), "r"), BIO_free);
        while (in) {
            X509* certificate = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr);
            if (!certificate) break;
            found.bundle.emplace_back(certificate, X509_free);
        }
    }
    ERR_clear_error();
    return found;
}

X509_STORE* buildStore(const SystemAuthorities& system, const std::vector<std::string>& roots) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    if (system.useOpenSslDefaults) X509_STORE_set_default_paths(store);
    if (!system.folder.empty()) X509_STORE_load_path(store, system.folder.c_str());
    for (const auto& certificate : system.bundle) X509_STORE_add_cert(store, certificate.get());
    for (const auto& der : roots) {
        const auto* data = reinterpret_cast<const unsigned char*>(der.data());
        if (X509* certificate = d2i_X509(nullptr, &data, static_cast<long>(der.size()))) {
            X509_STORE_add_cert(store, certificate);  // one already there is no failure
            X509_free(certificate);
        }
    }
    ERR_clear_error();
    return store;
}

struct TrustState {
    std::mutex mutex;
    std::optional<SystemAuthorities> system;  // read on the first build in this process
    X509_STORE* store = nullptr;
    uint64_t generation = 0;
    std::vector<std::string> roots;  // the "ROOT" certificates it was built with
    std::string folder;              // the "ROOT" folder they were read from
    // That folder's stamp before they were read; nothing when it could not tell a later change.
    std::optional<FileStamp> stamp;
};

// Never destroyed: connections may still be set up while the process exits. A child made by fork()
// builds its own.
TrustState& trustState() {
    static auto* state = new PerProcess<TrustState>;
    return state->get();
}

// Brings the trust store up to date; false when it cannot be built.
bool refreshTrust(TrustState& trust) {
    const std::string folder = certstore::systemStoreFolder("ROOT");
    std::optional<FileStamp> stamp = fileStamp(folder);
    if (stamp && !stamp->settled()) stamp.reset();
    {
        std::lock_guard<std::mutex> lock(trust.mutex);
        if (trust.store && stamp && trust.stamp && *stamp == *trust.stamp && folder == trust.folder)
            return true;
    }
    std::vector<std::string> roots = userRootCertificates();
    std::lock_guard<std::mutex> lock(trust.mutex);
    if (!trust.store || roots != trust.roots) {
        if (!trust.system) trust.system = readSystemAuthorities();
        X509_STORE* rebuilt = buildStore(*trust.system, roots);
        if (!rebuilt) return false;
        if (trust.store) X509_STORE_free(trust.store);
        trust.store = rebuilt;
        trust.roots = std::move(roots);
        ++trust.generation;
    }
    trust.folder = folder;
    trust.stamp = stamp;
    return true;
}

}  // namespace

uint64_t currentTrustGeneration() {
    TrustState& trust = trustState();
    refreshTrust(trust);
    std::lock_guard<std::mutex> lock(trust.mutex);
    return trust.generation;
}

X509_STORE* sharedTrustStore() {
    TrustState& trust = trustState();
    if (!refreshTrust(trust)) return nullptr;
    std::lock_guard<std::mutex> lock(trust.mutex);
    X509_STORE_up_ref(trust.store);
    return trust.store;
}

}  // namespace platform::wininet
