// The provider library runs on the system's OpenSSL and libcurl, the same copies that a host process
// loads, and both can send TLS requests in one process.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <string>

#include "ElfFile.h"
#include "zentrak/testing/TestHttpsServer.h"

namespace {

using zentrak::provider::test::ElfFile;
using zentrak::testing::CannedResponse;
using zentrak::testing::TestHttpsServer;

// A library loaded for the life of the object. It stays mapped after dlclose, so that the objects the
// core keeps for the whole process (the HTTP client's shared state) stay reachable for the leak check.
class Loaded {
public:
    explicit Loaded(const char* path) : handle_(::dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
    ~Loaded() {
        if (handle_) ::dlclose(handle_);
    }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    void* handle() const { return handle_; }
    void* symbol(const char* name) const { return ::dlsym(handle_, name); }

private:
    void* handle_;
};

// A GET straight through the host's libcurl, trusting the test CA.
long curlGet(const std::string& url) {
    CURL* curl = curl_easy_init();
    if (!curl) return -1;
    const std::string authority = TestHttpsServer::testAuthorityPem();
    curl_blob blob{const_cast<char*>(authority.data()), authority.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    long status = -1;
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return status;
}

TEST(SystemLibraries, TheProviderNeedsTheSystemsSharedLibraries) {
    const auto needed = ElfFile(ZENTRAK_PROVIDER_LIBRARY).neededLibraries();
    for (const char* library : {"libcrypto.so.3", "libcurl.so.4", "libjsoncpp.so.25", "libpugixml.so.1"})
        EXPECT_THAT(needed, ::testing::Contains(std::string(library)));

    // Loaded into this process, it resolves OpenSSL and libcurl to the copies the process already has.
    const Loaded provider(ZENTRAK_PROVIDER_LIBRARY);
    ASSERT_NE(provider.handle(), nullptr) << ::dlerror();
    EXPECT_EQ(provider.symbol("OpenSSL_version"), reinterpret_cast<void*>(&OpenSSL_version));
    EXPECT_EQ(provider.symbol("curl_version"), reinterpret_cast<void*>(&curl_version));
}

TEST(SystemLibraries, TheCoreAndTheHostSendTlsRequestsInOneProcess) {
    TestHttpsServer server;
    server.respond("/probe", CannedResponse::json("{}"));
    const Loaded probe(ZENTRAK_NETWORK_PROBE_LIBRARY);
    ASSERT_NE(probe.handle(), nullptr) << ::dlerror();
    const auto get = reinterpret_cast<int (*)(const char16_t*)>(probe.symbol("zentrakProbeGet"));
    ASSERT_NE(get, nullptr);
    EXPECT_THAT(ElfFile(ZENTRAK_NETWORK_PROBE_LIBRARY).neededLibraries(),
                ::testing::IsSupersetOf({"libcrypto.so.3", "libcurl.so.4"}));

    const std::u16string url = server.wideUrl("/probe");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(get(url.c_str()), 200);
        EXPECT_EQ(curlGet(server.url("/probe")), 200);
    }
    EXPECT_EQ(server.requestsFor("/probe").size(), 4u);
}

}  // namespace
