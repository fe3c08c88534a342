/*
 * Shared helpers for the benchmark programs. numberedCertificate issues distinct certificates from
 * one shared RSA key, and fillStore adds them to a system store. letRootStoreSettle only sleeps.
 * CurlPost writes the test authority under ZENTRAK_ROOT and sets its libcurl options once in the
 * constructor, so each perform resends the same POST on the same handle. The collect callback
 * appends each answer into answer_, which perform clears first.
 */
#include "BenchSupport.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/windows.h"
#include "zentrak/testing/TempRoot.h"
#include "zentrak/testing/TestCertificates.h"
#include "zentrak/testing/TestHttpsServer.h"

namespace zentrak::bench {

std::vector<unsigned char> numberedCertificate(unsigned n) {
    // Generated once per process and shared by every certificate, so only the first call pays for
    // RSA key generation; 1024 bits keeps that cost small.
    static const testing::KeyPtr key = testing::generateRsaKey(1024);
    testing::CertificateSpec spec;
    spec.subject = {{"CN", "Benchmark " + std::to_string(n)}, {"O", "Zentrak"}};
    // The serial is the low 24 bits of n, big-endian: n = 70000 (0x011170) gives bytes 0x01, 0x11,
    // 0x70.
    spec.serial = {static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 8),
                   static_cast<unsigned char>(n)};
    spec.extensions = {{"basicConstraints", "CA:FALSE"}, {"keyUsage", "digitalSignature"}};
    return testing::toDer(testing::issueCertificate(spec, key.get()).get());
}

void fillStore(const std::u16string& storeName, unsigned first, unsigned count) {
    HCERTSTORE store = CertOpenSystemStoreW(0, storeName.c_str());
    if (!store) throw std::runtime_error("cannot open a store");
    for (unsigned n = first; n < first + count; ++n) {
        const auto der = numberedCertificate(n);
        // A certificate already in the store fails with CRYPT_E_EXISTS, which is tolerated, so
        // filling the same numbers again does not throw.
        if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                              static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEWER,
                                              nullptr) &&
            GetLastError() != static_cast<DWORD>(CRYPT_E_EXISTS)) {
            // Closed before throwing so that a failed fill does not leave the store open.
            CertCloseStore(store, 0);
            throw std::runtime_error("cannot add a certificate");
        }
    }
    CertCloseStore(store, 0);
}

void letRootStoreSettle() {
    // A fixed wait of 3.5 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
}

namespace {

// Returning the full size*count tells libcurl every byte was taken; a smaller return would make it
// stop the transfer with an error.
size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

}  // namespace

CurlPost::CurlPost(const std::string& url, const std::vector<std::string>& headers, std::string body)
    : url_(url), body_(std::move(body)), easy_(curl_easy_init(), curl_easy_cleanup) {
    // The path is fixed from ZENTRAK_ROOT at construction time; a later change of the variable
    // does not move it.
    authorityFile_ = std::string(std::getenv("ZENTRAK_ROOT")) + "/bench-authority.pem";
    testing::writeTextFile(authorityFile_, testing::TestHttpsServer::testAuthorityPem());
    setHeaders(headers);
    curl_easy_setopt(easy_.get(), CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_.get(), CURLOPT_CAINFO, authorityFile_.c_str());
    curl_easy_setopt(easy_.get(), CURLOPT_NOSIGNAL, 1L);
    // An empty proxy string makes libcurl use no proxy, not even one named in the environment.
    curl_easy_setopt(easy_.get(), CURLOPT_PROXY, "");
    // libcurl keeps this pointer rather than copying the body, so body_ must stay unchanged for
    // the handle's life.
    curl_easy_setopt(easy_.get(), CURLOPT_POSTFIELDS, body_.c_str());
    curl_easy_setopt(easy_.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body_.size()));
    curl_easy_setopt(easy_.get(), CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, &answer_);
}

CurlPost::~CurlPost() {
    curl_slist_free_all(headers_);
}

void CurlPost::setHeaders(const std::vector<std::string>& headers) {
    curl_slist* list = nullptr;
    for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
    // The new list is handed to the handle before the old one is freed, so the handle never holds
    // a freed list.
    curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, list);
    curl_slist_free_all(headers_);
    headers_ = list;
}

bool CurlPost::perform() {
    // Cleared because collect only appends; otherwise answers would pile up across calls.
    answer_.clear();
    long status = 0;
    // Evaluation short-circuits, so the status is read only after a successful transfer; any code
    // other than 200, such as 204, gives false.
    return curl_easy_perform(easy_.get()) == CURLE_OK &&
           curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
}

}  // namespace zentrak::bench
