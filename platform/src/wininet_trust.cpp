#include "wininet_trust.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "certstore_internal.h"
#include "filestamp.h"
#include "platform/files.h"
#include "platform/forksafe.h"
#include "platform/tlstrust.h"

namespace platform::wininet {

namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

struct SystemAuthorities {
    std::vector<X509Ptr> bundle;       // parsed once
    std::vector<std::string> folders;  // hashed folders, looked up on demand
};

// The certificates of a PEM text, as far as they parse.
std::vector<X509Ptr> certificatesIn(const std::string& pem) {
    std::vector<X509Ptr> certificates;
    if (pem.empty() || pem.size() > static_cast<size_t>(INT_MAX)) return certificates;
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                 BIO_free);
    while (in) {
        X509* certificate = PEM_read_bio_X509_AUX(in.get(), nullptr, nullptr, nullptr);
        if (!certificate) break;
        certificates.emplace_back(certificate, X509_free);
    }
    ERR_clear_error();
    return certificates;
}

// Looks certificates up by subject in hashed folders ("<subject hash>.<n>", as OpenSSL's folder lookup
// does) and adds them to the store. It reads each file itself, close-on-exec; OpenSSL's own lookup
// opens them without.
int lookUpInFolders(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                    X509_OBJECT* found) try {
    const auto* folders = static_cast<const std::vector<std::string>*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    if (type != X509_LU_X509 || !name || !found || !folders || !store) return 0;
    int ok = 0;
    const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
    if (!ok) {
        ERR_clear_error();
        return 0;
    }
    char stem[32];
    std::snprintf(stem, sizeof stem, "/%08lx.", hash);
    for (const std::string& folder : *folders) {
        for (int k = 0;; ++k) {
            const auto pem = readFile(folder + stem + std::to_string(k));
            if (!pem) break;
            for (const auto& certificate : certificatesIn(*pem))
                X509_STORE_add_cert(store, certificate.get());
        }
    }
    ERR_clear_error();
    // As OpenSSL's lookups do, the store keeps the reference; the caller takes one of its own.
    if (!X509_STORE_lock(store)) return 0;
    const X509_OBJECT* in = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type, name);
    X509* certificate = in ? X509_OBJECT_get0_X509(in) : nullptr;
    const bool set = certificate && X509_OBJECT_set1_X509(found, certificate) == 1;
    if (set) X509_free(certificate);
    X509_STORE_unlock(store);
    return set ? 1 : 0;
} catch (...) {
    return 0;  // nothing thrown crosses OpenSSL
}

X509_LOOKUP_METHOD* folderLookup() {
    static X509_LOOKUP_METHOD* const method = [] {
        X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("hashed folders, read close-on-exec");
        if (made) {
            X509_LOOKUP_meth_set_get_by_subject(made, &lookUpInFolders);
            X509_LOOKUP_meth_set_free(made, [](X509_LOOKUP* lookup) {
                delete static_cast<std::vector<std::string>*>(X509_LOOKUP_get_method_data(lookup));
            });
        }
        return made;
    }();
    return method;
}

void addFolders(X509_STORE* store, const std::vector<std::string>& folders) {
    if (folders.empty() || !folderLookup()) return;
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, folderLookup());
    if (lookup) X509_LOOKUP_set_method_data(lookup, new std::vector<std::string>(folders));
}

std::string environmentOr(const char* variable, const char* otherwise) {
    const char* value = variable ? ::secure_getenv(variable) : nullptr;
    return value ? value : otherwise ? otherwise : "";
}

// Reads the system bundle (tens of milliseconds), once in each process: a child reads its own rather
// than wait on a reading its parent may have been in the middle of. Without a bundle or folder from
// libcurl, OpenSSL's default ones.
SystemAuthorities readSystemAuthorities() {
    SystemAuthorities found;
    std::string file, folders;
    if (CURL* easy = curl_easy_init()) {
        char* text = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &text) == CURLE_OK && text) file = text;
        text = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &text) == CURLE_OK && text) folders = text;
        curl_easy_cleanup(easy);
    }
    if (file.empty() && folders.empty()) {
        file = environmentOr(X509_get_default_cert_file_env(), X509_get_default_cert_file());
        folders = environmentOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    }
    if (!file.empty()) {
        if (const auto pem = readFile(file)) found.bundle = certificatesIn(*pem);
    }
    for (size_t start = 0; start <= folders.size();) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        if (end > start) found.folders.push_back(folders.substr(start, end - start));
        start = end + 1;
    }
    return found;
}

X509_STORE* buildStore(const SystemAuthorities& system, const std::vector<std::string>& roots) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    addFolders(store, system.folders);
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
