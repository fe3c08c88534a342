// Requests through the HTTP client to a loopback HTTPS service: one request with a small and with a
// large "ROOT" store, and series of POSTs beside libcurl with one reused handle.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "varn/net/HttpClientDownloader.h"
#include "zentrak/testing/TestHttpsServer.h"

namespace {

using zentrak::testing::CannedResponse;
using zentrak::testing::TestHttpsServer;

constexpr int kSeries = 100;
const std::string kBody = R"({"installationId":"bench","payload":"0123456789abcdef"})";

// The service; starting it puts its authority into the "ROOT" store.
TestHttpsServer& service() {
    static TestHttpsServer* server = [] {
        auto* started = new TestHttpsServer();
        started->respond("/echo", CannedResponse::json(R"({"ok":true})"));
        zentrak::bench::letRootStoreSettle();
        return started;
    }();
    return *server;
}

// One request as the services' transport makes it: a new client, the body, the answer read to the end.
bool clientRequest(const std::u16string& url, bool post) {
    varn::net::HttpClientDownloader client(url);
    if (client.failed()) return false;
    client.setMethod(post ? 1 : 0);
    client.addAcceptType(u"application/json");
    if (post) {
        client.setContentType(u"application/json");
        client.setBody(kBody);
    }
    std::istream& in = client.open();
    const auto info = client.responseInfo();
    const std::string answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return info.statusCode == 200 && !answer.empty();
}

// The "ROOT" store holds the service's authority and count - 1 other certificates.
void useRootStoreOf(unsigned count) {
    service();
    static unsigned others = 0;
    if (count - 1 <= others) return;
    zentrak::bench::fillStore(u"ROOT", others, count - 1 - others);
    others = count - 1;
    zentrak::bench::letRootStoreSettle();
}

void requestWithRoots(benchmark::State& state) {
    useRootStoreOf(static_cast<unsigned>(state.range(0)));
    const std::u16string url = service().wideUrl("/echo");
    for (auto _ : state) {
        if (!clientRequest(url, false)) state.SkipWithError("request failed");
    }
    service().clearRequests();
}

void clientPosts(benchmark::State& state) {
    const std::u16string url = service().wideUrl("/echo");
    for (auto _ : state) {
        for (int i = 0; i < kSeries; ++i) {
            if (!clientRequest(url, true)) state.SkipWithError("request failed");
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSeries);
    service().clearRequests();
}

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void curlPostsReference(benchmark::State& state) {
    const std::string authority = std::string(std::getenv("ZENTRAK_ROOT")) + "/bench-authority.pem";
    std::ofstream(authority) << TestHttpsServer::testAuthorityPem();
    const std::string url = service().url("/echo");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: application/json, */*");
    std::string answer;
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_CAINFO, authority.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, kBody.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(kBody.size()));
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer);
    for (auto _ : state) {
        for (int i = 0; i < kSeries; ++i) {
            answer.clear();
            long status = 0;
            if (curl_easy_perform(easy.get()) != CURLE_OK ||
                curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
                state.SkipWithError("request failed");
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSeries);
    curl_slist_free_all(headers);
    service().clearRequests();
}

}  // namespace

// In this order: the "ROOT" store only grows, and the series run with the small one.
BENCHMARK(requestWithRoots)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(clientPosts)->Unit(benchmark::kMillisecond);
BENCHMARK(curlPostsReference)->Unit(benchmark::kMillisecond);
BENCHMARK(requestWithRoots)->Arg(300)->Unit(benchmark::kMillisecond);
