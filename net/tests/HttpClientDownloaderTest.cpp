/*
 * Drives HttpClientDownloader end to end against a local HTTPS server, a recording proxy and a
 * scripted credential prompt. Each test checks what went over the wire, through the server's or
 * proxy's request log, alongside what the client returned. The tests cover headers and body,
 * response metadata, failure texts, timeouts, proxy modes and the proxy login flow. The fixture
 * clears the process-wide proxy credentials around every test, and useProxy saves proxy settings
 * that clients read when they are constructed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <stdexcept>
#include <thread>

#include "platform/credui.h"
#include "platform/lasterror.h"
#include "varn/net/HostNotFoundException.h"
#include "varn/net/HttpClientDownloader.h"
#include "varn/net/HttpSource.h"
#include "varn/net/ProxyCredentials.h"
#include "varn/net/RequestTimeout.h"
#include "zentrak/model/ProxySettings.h"
#include "zentrak/testing/ScriptedCredentialPrompt.h"
#include "zentrak/testing/TempRoot.h"
#include "zentrak/testing/TestHttpsServer.h"
#include "zentrak/testing/TestProxy.h"

using namespace zentrak::testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using varn::net::HostNotFoundException;
using varn::net::HttpClientDownloader;
using varn::net::ProxyCredentials;

namespace {

// Widens each byte to one UTF-16 unit, which is correct only for ASCII text.
std::u16string wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

std::string readAll(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The message of the HostNotFoundException that opening raises.
std::string unreachable(HttpClientDownloader& client) {
    // "<reached>" marks an open that succeeded, so a comparison against a failure text fails
    // visibly.
    try {
        client.open();
    } catch (const HostNotFoundException& error) {
        return error.what();
    }
    return "<reached>";
}

class HttpClient : public ::testing::Test {
protected:
    // ProxyCredentials is a single instance per process, so each test starts and ends with no
    // stored credentials.
    void SetUp() override { ProxyCredentials::instance().clear(); }
    void TearDown() override { ProxyCredentials::instance().clear(); }

    void useProxy(const std::u16string& mode, const std::string& httpsAddress, bool initialAuthenticate,
                  const std::string& httpAddress = "", const std::string& bypass = "") {
        zentrak::model::ProxySettings settings;
        settings.mode = mode;
        settings.httpsAddress = wide(httpsAddress);
        settings.httpAddress = wide(httpAddress);
        settings.bypass = wide(bypass);
        settings.initialAuthenticate = initialAuthenticate;
        zentrak::model::saveProxySettings(settings);
    }

    // Declared first, so it is built before, and torn down after, the server and the prompt.
    TempRoot root;
    TestHttpsServer server;
    ScriptedCredentialPrompt prompt;
};

TEST_F(HttpClient, SendsHeadersAndBodyAndReportsTheAnswer) {
    CannedResponse answer = CannedResponse::json(R"({"a": 1})");
    answer.headers = {{"Last-Modified", "Tue, 01 Apr 2025 10:00:00 GMT"},
                      {"Cache-Control", "no-cache, max-age=300"},
                      {"Location", "/elsewhere"}};
    server.respond("/svc", answer);

    HttpClientDownloader client(server.wideUrl("/svc"));
    ASSERT_FALSE(client.failed());
    client.setMethod(1);
    client.addAcceptType(u"application/json");
    client.addAcceptType(u"text/plain");
    // The duplicate is dropped, so Accept lists each type once.
    client.addAcceptType(u"application/json");
    client.setContentType(u"text/plain");
    // The second value replaces the first, so only one Content-Type header is sent.
    client.setContentType(u"application/json");
    client.setAuthorization(u"Bearer abc");
    client.setIfModifiedSince(u"Mon, 31 Mar 2025 10:00:00 GMT");
    client.setBody("{\"x\": true}");

    EXPECT_EQ(readAll(client.open()), R"({"a": 1})");
    const auto info = client.responseInfo();
    EXPECT_EQ(info.statusCode, 200);
    // 8 is the byte length of {"a": 1}.
    EXPECT_EQ(info.contentLength, 8u);
    EXPECT_EQ(info.lastModified, u"Tue, 01 Apr 2025 10:00:00 GMT");
    EXPECT_EQ(info.cacheControl, u"no-cache, max-age=300");
    EXPECT_EQ(info.location, u"/elsewhere");

    // responseInfo after open reuses the answer: one request only.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/svc");
    EXPECT_EQ(request.body, "{\"x\": true}");
    EXPECT_EQ(request.header("Accept"), "application/json, text/plain, */*");
    EXPECT_EQ(request.headerValues("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(request.header("Authorization"), "Bearer abc");
    EXPECT_EQ(request.header("If-Modified-Since"), "Mon, 31 Mar 2025 10:00:00 GMT");
    // The agent name passed to InternetOpenW.
    EXPECT_EQ(request.header("User-Agent"), "Zentrak_Provider");
    EXPECT_FALSE(request.header("Expect"));
}

TEST_F(HttpClient, ResponseInfoSendsTheRequestWhenNothingWasOpened) {
    server.respond("/", CannedResponse::json("{}", 404));
    HttpClientDownloader client(server.wideUrl());
    // Nothing was opened, so the first call sends a GET for the base path "/", and the second call
    // reuses that answer.
    EXPECT_EQ(client.responseInfo().statusCode, 404);
    EXPECT_EQ(client.responseInfo().statusCode, 404);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/");
}

TEST_F(HttpClient, HeaderValueWithALineBreakIsRefused) {
    HttpClientDownloader client(server.wideUrl());
    // Each value is rejected before it is stored, so none of it reaches a request.
    EXPECT_THROW(client.setAuthorization(u"Bearer a\r\nX-Injected: 1"), std::invalid_argument);
    EXPECT_THROW(client.setIfModifiedSince(u"x\ny"), std::invalid_argument);
}

TEST_F(HttpClient, BadlyFormedUrlRaisesFromTheConstructor) {
    try {
        // The scheme check in URL parsing throws from inside the constructor.
        HttpClientDownloader client(u"ftp://h/x");
        FAIL() << "constructed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Only http or https supported");
    }
}

TEST_F(HttpClient, UnreachableHostsGiveTheFailureText) {
    const uint16_t closed = TestHttpsServer::closedPort();
    HttpClientDownloader refused(wide("https://127.0.0.1:" + std::to_string(closed) + "/svc"));
    // The failure text is host:port/path, then the error code in parentheses, then the system
    // message and ": Unreachable".
    EXPECT_EQ(unreachable(refused), "127.0.0.1:" + std::to_string(closed) + "/svc | (12029) : Unreachable");

    HttpClientDownloader unknown(u"https://no such host/x");
    // The URL has no port, so the https default 443 appears in the text.
    EXPECT_EQ(unreachable(unknown), "no such host:443/x | (12007) : Unreachable");
}

TEST_F(HttpClient, SendingLeavesTheCallersLastErrorAsItWas) {
    server.respond("/ok", CannedResponse::json("{}"));
    const uint16_t closed = TestHttpsServer::closedPort();
    for (const std::string& url : {server.url("/ok"), "https://127.0.0.1:" + std::to_string(closed) + "/x"}) {
        HttpClientDownloader client(wide(url));
        // Set before each open; it must come back unchanged on both the success path and the
        // failure path.
        SetLastError(1234);
        try {
            readAll(client.open());
        } catch (const HostNotFoundException&) {
        }
        EXPECT_EQ(GetLastError(), 1234u) << url;
    }
}

TEST_F(HttpClient, UntrustedServerCertificateIsRefused) {
    TestHttpsServer untrusted(TestHttpsServer::Options::untrustedTls());
    HttpClientDownloader client(untrusted.wideUrl("/x"));
    EXPECT_THAT(unreachable(client), HasSubstr("/x | (12045) "));
    // The TLS handshake is refused before any HTTP request reaches the server.
    EXPECT_TRUE(untrusted.requests().empty());
}

TEST_F(HttpClient, ShortenedTimeoutEndsASlowAnswer) {
    CannedResponse slow = CannedResponse::json("{}");
    slow.delay = std::chrono::seconds(60);
    server.respond("/slow", slow);
    // Must come before the client, which reads the timeout when it is constructed; the override
    // ends with the test's scope.
    varn::net::RequestTimeoutOverride shorter(150);
    HttpClientDownloader client(server.wideUrl("/slow"));
    EXPECT_THAT(unreachable(client), HasSubstr("/slow | (12002) "));
}

TEST_F(HttpClient, ProxyModeThreeCarriesPlainHttpThroughTheHttpsAddress) {
    TestProxy proxy;
    TestHttpsServer plain(TestHttpsServer::Options::plainHttp());
    plain.respond("/p", CannedResponse::json(R"({"p": 1})"));
    // The http address and the bypass list change nothing.
    useProxy(u"3", proxy.address(), false, "127.0.0.1:" + std::to_string(TestHttpsServer::closedPort()),
             "127.0.0.1;localhost");

    HttpClientDownloader client(plain.wideUrl("/p"));
    // A plain-http target still goes through the https proxy address.
    EXPECT_EQ(readAll(client.open()), R"({"p": 1})");
    HttpClientDownloader secure(server.wideUrl("/s"));
    // No answer is registered for "/s", so the server's 404 shows the request came through the
    // tunnel.
    EXPECT_EQ(secure.responseInfo().statusCode, 404);

    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    // Plain http reaches the proxy as a GET for the absolute URL, and https as a CONNECT to host
    // and port.
    EXPECT_EQ(seen[0].target, plain.url("/p"));
    EXPECT_EQ(seen[1].method, "CONNECT");
    EXPECT_EQ(seen[1].target, "127.0.0.1:" + std::to_string(server.port()));
}

TEST_F(HttpClient, ProxyModeOneOrDisabledGoesDirect) {
    TestProxy proxy;
    for (bool enabled : {true, false}) {
        zentrak::model::ProxySettings settings;
        settings.enabled = enabled;
        // Mode "1" while enabled, and mode "3" while disabled, both open a direct session.
        settings.mode = enabled ? u"1" : u"3";
        settings.httpsAddress = wide(proxy.address());
        zentrak::model::saveProxySettings(settings);
        HttpClientDownloader client(server.wideUrl("/"));
        EXPECT_EQ(client.responseInfo().statusCode, 404);
    }
    // Neither client used the proxy whose address was saved.
    EXPECT_TRUE(proxy.requests().empty());
}

class ProxyLogin : public HttpClient {
protected:
    void SetUp() override {
        HttpClient::SetUp();
        // Every test in this group meets a proxy that demands this Basic login.
        proxy.requireBasicLogin("ana", "s3cret");
        server.respond("/svc", CannedResponse::json(R"({"ok": true})"));
    }

    TestProxy proxy;
};

TEST_F(ProxyLogin, CancelledPromptAfter407IsUnreachableWithAnEmptyText) {
    // With initialAuthenticate false, the constructor does not prompt; the prompt comes only after
    // the proxy's 407.
    useProxy(u"3", proxy.address(), false);
    prompt.cancel();
    HttpClientDownloader client(server.wideUrl("/svc"));
    ASSERT_FALSE(client.failed());
    // A cancelled prompt records an empty failure text, which leaves only the suffix.
    EXPECT_EQ(unreachable(client), ": Unreachable");

    const auto shown = prompt.prompts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, u"Pavisto");
    EXPECT_EQ(shown[0].message, u"Entre com a conta do usuário");
    EXPECT_EQ(shown[0].targetName, u"TheServer");
    // The expected dialog settings are the ones prompt() passes: caption, message, target, flag
    // combination and buffer sizes.
    EXPECT_EQ(shown[0].flags, 0x40082u);
    EXPECT_EQ(shown[0].userName, u"");
    EXPECT_EQ(shown[0].userNameMaxChars, 514u);
    EXPECT_EQ(shown[0].passwordMaxChars, 257u);
    // The failed prompt leaves no credentials behind.
    EXPECT_TRUE(ProxyCredentials::instance().userNameEmpty());
}

TEST_F(ProxyLogin, UserWithAnEmptyPasswordGetsThe407) {
    useProxy(u"3", proxy.address(), false);
    prompt.answer(u"ana", u"");
    HttpClientDownloader client(server.wideUrl("/svc"));
    client.open();
    // An accepted prompt with an empty password ends the retry loop after a single prompt and
    // leaves the 407 as the answer.
    EXPECT_EQ(client.responseInfo().statusCode, 407);
    EXPECT_EQ(prompt.promptCount(), 1u);
}

TEST_F(ProxyLogin, PromptsAgainUntilTheProxyAcceptsTheLogin) {
    useProxy(u"3", proxy.address(), false);
    prompt.answer(u"ana", u"wrong");
    prompt.answer(u"ana", u"s3cret");
    HttpClientDownloader client(server.wideUrl("/svc"));
    // The wrong password draws another 407 and a second prompt; the right one gets through.
    EXPECT_EQ(readAll(client.open()), R"({"ok": true})");
    EXPECT_EQ(client.responseInfo().statusCode, 200);
    EXPECT_EQ(prompt.promptCount(), 2u);
    EXPECT_EQ(proxy.requests().back().proxyAuthorization, "Basic YW5hOnMzY3JldA==");
}

TEST_F(ProxyLogin, PreAuthenticationSharesTheTypedCredentials) {
    // With initialAuthenticate true, the first client prompts in its constructor and stores the
    // login.
    useProxy(u"3", proxy.address(), true);
    prompt.answer(u"ana", u"s3cret");
    for (int i = 0; i < 2; ++i) {
        HttpClientDownloader client(server.wideUrl("/svc"));
        ASSERT_FALSE(client.failed());
        EXPECT_EQ(client.responseInfo().statusCode, 200);
    }
    // The second client finds the name already known and does not prompt.
    EXPECT_EQ(prompt.promptCount(), 1u);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ProxyLogin, ConcurrentClientsShareOneInitialPrompt) {
    useProxy(u"3", proxy.address(), true);
    prompt.answer(u"ana", u"s3cret");
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < 6; ++i) {
        // All six construct at once; the first-prompt lock lets one thread prompt while the others
        // wait and then reuse its answer.
        threads.emplace_back([&] {
            HttpClientDownloader client(server.wideUrl("/svc"));
            if (!client.failed() && client.responseInfo().statusCode == 200) ++answered;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered, 6);
    EXPECT_EQ(prompt.promptCount(), 1u);
}

TEST_F(ProxyLogin, CancelledOrIncompleteInitialPromptLeavesTheClientUnusable) {
    // Mode "2" with an up-front login: the constructor prompts before any request is made.
    useProxy(u"2", "", true);
    prompt.cancel();
    // Cancelling leaves the client unusable.
    EXPECT_TRUE(HttpClientDownloader(server.wideUrl("/svc")).failed());
    prompt.answer(u"ana", u"");
    // A name without a password passes the prompt but fails the constructor's check on the stored
    // pair.
    EXPECT_TRUE(HttpClientDownloader(server.wideUrl("/svc")).failed());
    EXPECT_EQ(prompt.promptCount(), 2u);
    // Unusable clients send nothing.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ProxyLogin, FailedRequestForgetsTheCredentialsUnlessTheyWereAskedFirst) {
    const std::string closedProxy = "127.0.0.1:" + std::to_string(TestHttpsServer::closedPort());
    useProxy(u"3", proxy.address(), true);
    prompt.answer(u"ana", u"s3cret");
    EXPECT_EQ(HttpClientDownloader(server.wideUrl("/svc")).responseInfo().statusCode, 200);

    useProxy(u"3", closedProxy, true);
    // The login was asked for up front, so the failed request keeps it.
    HttpClientDownloader kept(server.wideUrl("/svc"));
    EXPECT_THAT(unreachable(kept), HasSubstr("(12029)"));
    EXPECT_FALSE(ProxyCredentials::instance().userNameEmpty());

    // With initialAuthenticate now false, the failed request clears the stored credentials.
    useProxy(u"3", closedProxy, false);
    HttpClientDownloader forgot(server.wideUrl("/svc"));
    EXPECT_THAT(unreachable(forgot), HasSubstr("(12029)"));
    EXPECT_TRUE(ProxyCredentials::instance().userNameEmpty());
}

TEST_F(ProxyLogin, ResendAfterAFailedLoginHandshakeIsBounded) {
    // The proxy's login handshake fails, so each send ends in a login failure.
    proxy.setLogin(TestProxy::Login::BrokenNtlm);
    useProxy(u"3", proxy.address(), true);
    prompt.answer(u"ana", u"s3cret");
    HttpClientDownloader client(server.wideUrl("/svc"));
    ASSERT_FALSE(client.failed());
    EXPECT_THAT(unreachable(client),
                StartsWith("127.0.0.1:" + std::to_string(server.port()) + "/svc | (12015) "));

    int handshakes = 0;
    for (const auto& request : proxy.requests())
        handshakes += request.proxyAuthorization.rfind("NTLM ", 0) == 0;
    // One first attempt plus maxLoginResends resends, each on a newly opened request.
    EXPECT_EQ(handshakes, 1 + varn::net::HttpSource::maxLoginResends);
    // Resends after a failed handshake do not prompt; the single prompt is the constructor's.
    EXPECT_EQ(prompt.promptCount(), 1u);
}

}  // namespace
