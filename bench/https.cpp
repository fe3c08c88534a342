// Requests through the HTTP client to a loopback HTTPS service: one request with a small and with a
// large "ROOT" store, and series of POSTs beside libcurl with one reused handle.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

void curlPostsReference(benchmark::State& state) {
    zentrak::bench::CurlPost post(service().url("/echo"),
                                  {"Content-Type: application/json", "Accept: application/json, */*"}, kBody);
    for (auto _ : state) {
        for (int i = 0; i < kSeries; ++i) {
            if (!post.perform()) state.SkipWithError("request failed");
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSeries);
    service().clearRequests();
}

}  // namespace

// In this order: the "ROOT" store only grows, and the series run with the small one.
BENCHMARK(requestWithRoots)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(clientPosts)->Unit(benchmark::kMillisecond);
BENCHMARK(curlPostsReference)->Unit(benchmark::kMillisecond);
BENCHMARK(requestWithRoots)->Arg(300)->Unit(benchmark::kMillisecond);
