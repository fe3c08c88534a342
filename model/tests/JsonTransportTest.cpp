/*
 * Tests the JSON transport functions against a local TestHttpsServer that records every request
 * and answers with canned or routed responses. The functions covered are plain postJson,
 * postJsonWithAuthorization, postSignedEnvelope and postJsonWithRequestToken. The fixture's body,
 * answer, ifModifiedSince and maxAge are passed by reference to each call. The tests check both
 * how each call's TransportResult and outputs are filled and what reached the server, or that
 * nothing did. SignedTransport adds a key made in the temp root's key store and registers its
 * public PEM with the server, so envelopes and request tokens can be verified on the server side.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "ModelTestSupport.h"
#include "varn/net/ProxyCredentials.h"
#include "varn/signer/Exceptions.h"
#include "varn/signer/SystemRepository.h"
#include "zentrak/model/CanonicalJson.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/JsonTransport.h"
#include "zentrak/model/ProxySettings.h"
#include "zentrak/testing/RequestSignatures.h"
#include "zentrak/testing/ScriptedCredentialPrompt.h"
#include "zentrak/testing/TempRoot.h"
#include "zentrak/testing/TestHttpsServer.h"

using namespace zentrak::model;
using namespace zentrak::testing;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using zentrak::model::test::parseJson;

namespace {

// Each byte becomes one char16_t, which keeps text intact only for ASCII, such as the addresses
// built in these tests.
std::u16string wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The response is taken by value, and its headers are replaced rather than appended to.
CannedResponse withHeaders(CannedResponse response,
                           std::vector<std::pair<std::string, std::string>> headers) {
    response.headers = std::move(headers);
    return response;
}

// The installation key of these tests, made in the test root's key store as the identity operations
// make it.
class InstallationKey {
public:
    // The key is created as soon as the object is constructed, and only its public PEM is kept.
    // The initializer reads name, which works because name is declared before publicPem_;
    // reordering the members would use it before it is built.
    InstallationKey() : publicPem_(varn::signer::SystemRepository().createKey(name, 2048).toPem()) {}

    const std::string& publicPem() const { return publicPem_; }

    const std::u16string name = u"Zentrak.test-key";

private:
    std::string publicPem_;
};

class JsonTransport : public ::testing::Test {
protected:
    // The non-ASCII name runs through the JSON encoding, the envelope echo and the canonical text
    // that the request token signs.
    JsonTransport() { body["name"] = "Zé"; }

    TempRoot root;
    TestHttpsServer server;
    Json::Value body;
    Json::Value answer;
    std::u16string ifModifiedSince;
    // -1 stands for no max-age; several tests check that it stays -1 or keeps an earlier value.
    int64_t maxAge = -1;
};

TEST_F(JsonTransport, PostsTheBodyAndTakesA2xxAnswer) {
    server.respond("/api", withHeaders(CannedResponse::json(R"({"status": "true"})"),
                                       {{"Last-Modified", "Tue, 01 Apr 2025 10:00:00 GMT"},
                                        {"Cache-Control", "no-cache, max-age=300"}}));
    ifModifiedSince = u"Mon, 31 Mar 2025 10:00:00 GMT";
    // The sent ifModifiedSince becomes the If-Modified-Since header. After the 200, it and maxAge
    // take the answer's Last-Modified and the 300 found after no-cache in Cache-Control.
    const TransportResult result = postJson(server.wideUrl("/api"), body, answer, ifModifiedSince, maxAge);

    EXPECT_EQ(result.condition, NetworkCondition::ONLINE);
    EXPECT_EQ(result.httpStatus, 200);
    EXPECT_EQ(answer, parseJson(R"({"status": "true"})"));
    EXPECT_EQ(ifModifiedSince, u"Tue, 01 Apr 2025 10:00:00 GMT");
    EXPECT_EQ(maxAge, 300);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(parseJson(requests[0].body), body);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Accept"), "application/json, */*");
    EXPECT_EQ(requests[0].header("If-Modified-Since"), "Mon, 31 Mar 2025 10:00:00 GMT");
    EXPECT_FALSE(requests[0].header("Authorization"));
}

TEST_F(JsonTransport, AnswerWithoutLastModifiedEmptiesIfModifiedSince) {
    server.respond("/api", withHeaders(CannedResponse::json("{}"), {{"Cache-Control", "s-maxage=50"}}));
    ifModifiedSince = u"Mon, 31 Mar 2025 10:00:00 GMT";
    postJson(server.wideUrl("/api"), body, answer, ifModifiedSince, maxAge);
    // A 2xx answer without Last-Modified clears the value rather than keeping the one that was
    // sent.
    EXPECT_EQ(ifModifiedSince, u"");
    EXPECT_EQ(maxAge, -1);  // s-maxage is no max-age
}

// A 304 leaves answer untouched and still takes max-age. Its Last-Modified is not taken, so
// ifModifiedSince keeps the sent value.
TEST_F(JsonTransport, NotModifiedLeavesTheAnswerAndTakesMaxAge) {
    CannedResponse notModified;
    notModified.status = 304;
    notModified.headers = {{"Cache-Control", "max-age=86400"},
                           {"Last-Modified", "Wed, 02 Apr 2025 10:00:00 GMT"}};
    server.respond("/api", notModified);
    answer["kept"] = 1;
    ifModifiedSince = u"Tue, 01 Apr 2025 10:00:00 GMT";
    const TransportResult result = postJson(server.wideUrl("/api"), body, answer, ifModifiedSince, maxAge);

    EXPECT_EQ(result.condition, NetworkCondition::ONLINE);
    EXPECT_EQ(result.httpStatus, 304);
    EXPECT_EQ(answer, parseJson(R"({"kept": 1})"));
    EXPECT_EQ(ifModifiedSince, u"Tue, 01 Apr 2025 10:00:00 GMT");
    EXPECT_EQ(maxAge, 86400);
}

// respondOnce queues answers in order: the first call gets the HTML 500, the second the JSON 404.
// Only the JSON error body replaces answer.
TEST_F(JsonTransport, ErrorStatusReplacesTheAnswerOnlyWithJson) {
    CannedResponse html = withHeaders(CannedResponse::json("<html><body>Erro</body></html>", 500),
                                      {{"Cache-Control", "max-age=5"}});
    html.contentType = "text/html";
    server.respondOnce("/api", html);
    server.respondOnce("/api", CannedResponse::json(R"({"message": "x"})", 404));
    answer["kept"] = 1;

    TransportResult result = postJson(server.wideUrl("/api"), body, answer, ifModifiedSince, maxAge);
    EXPECT_EQ(result.condition, NetworkCondition::ONLINE);
    EXPECT_EQ(result.httpStatus, 500);
    EXPECT_EQ(answer, parseJson(R"({"kept": 1})"));
    EXPECT_EQ(maxAge, -1);  // read for 2xx and 3xx only

    result = postJson(server.wideUrl("/api"), body, answer, ifModifiedSince, maxAge);
    EXPECT_EQ(result.httpStatus, 404);
    EXPECT_EQ(answer, parseJson(R"({"message": "x"})"));
}

// A 2xx body that is not JSON raises BaseException instead of returning a status.
TEST_F(JsonTransport, Non2xxJsonIsNoFailureButA2xxThatIsNotJsonRaises) {
    CannedResponse garbage = CannedResponse::json("\x01\x02 not json");
    server.respond("/api", garbage);
    EXPECT_THROW(postJson(server.wideUrl("/api"), body, answer, ifModifiedSince, maxAge), BaseException);
}

TEST_F(JsonTransport, MaxAgeBeyondSixtyFourBitsIsNoMaxAge) {
    server.respond(
        "/api", withHeaders(CannedResponse::json("{}"), {{"Cache-Control", "max-age=99999999999999999999"}}));
    maxAge = 5;
    EXPECT_EQ(postJson(server.wideUrl("/api"), body, answer, ifModifiedSince, maxAge).httpStatus, 200);
    EXPECT_EQ(maxAge, 5);
}

TEST_F(JsonTransport, DeepNestingIsRefusedBeforeParsing) {
    // 100000 opening brackets followed by 100000 closing ones. On a 2xx this raises
    // UnreadableAnswer; on a 500 the status is returned and answer is kept.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    server.respond("/api", CannedResponse::json(deep));
    EXPECT_THROW(postJson(server.wideUrl("/api"), body, answer, ifModifiedSince, maxAge), UnreadableAnswer);
    server.respond("/api", CannedResponse::json(deep, 500));
    answer["kept"] = 1;
    EXPECT_EQ(postJson(server.wideUrl("/api"), body, answer, ifModifiedSince, maxAge).httpStatus, 500);
    EXPECT_EQ(answer["kept"], 1);
    // Brackets inside texts are no nesting.
    server.respond("/api", CannedResponse::json(R"({"a": ")" + std::string(1000, '[') + R"("})"));
    EXPECT_EQ(postJson(server.wideUrl("/api"), body, answer, ifModifiedSince, maxAge).httpStatus, 200);
    EXPECT_EQ(answer["a"].asString().size(), 1000u);
}

TEST_F(JsonTransport, UnreachableHostIsOfflineWithTheFailureInMensagem) {
    const std::string address = "127.0.0.1:" + std::to_string(TestHttpsServer::closedPort());
    answer["kept"] = 1;
    const TransportResult result =
        postJson(wide("https://" + address + "/api"), body, answer, ifModifiedSince, maxAge);
    EXPECT_EQ(result.condition, NetworkCondition::OFFLINE);
    EXPECT_EQ(result.httpStatus, 0);
    EXPECT_EQ(answer["mensagem"].asString(), address + "/api | (12029) : Unreachable");
    EXPECT_EQ(answer["kept"], 1);
}

TEST_F(JsonTransport, BadlyFormedUrlRaises) {
    // A scheme other than https raises std::runtime_error instead of giving an OFFLINE result.
    EXPECT_THROW(postJson(u"ftp://h/api", body, answer, ifModifiedSince, maxAge), std::runtime_error);
}

TEST_F(JsonTransport, AuthorizationHeaderIsSent) {
    server.respond("/api", CannedResponse::json("{}"));
    postJsonWithAuthorization(server.wideUrl("/api"), u"Bearer login-token", body, answer, ifModifiedSince,
                              maxAge);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer login-token");
}

TEST_F(JsonTransport, UnusableClientGivesEachFormItsText) {
    // Stored proxy credentials are cleared first and a cancel is scripted before each call, so
    // every call meets a cancelled prompt. postJson and postSignedEnvelope report this as
    // Connection error: Unreachable; the authorization and request-token forms report Erro de
    // conexão. The server records no request at all.
    varn::net::ProxyCredentials::instance().clear();
    ProxySettings settings;
    settings.initialAuthenticate = true;  // mode "2": a prompt before the first request
    saveProxySettings(settings);
    ScriptedCredentialPrompt prompt;
    InstallationKey key;
    const std::u16string url = server.wideUrl("/api");
    const std::string narrowUrl = server.url("/api");

    prompt.cancel();
    EXPECT_EQ(postJson(url, body, answer, ifModifiedSince, maxAge).condition, NetworkCondition::OFFLINE);
    EXPECT_EQ(answer["mensagem"].asString(), narrowUrl + " - Connection error: Unreachable");
    prompt.cancel();
    EXPECT_EQ(postSignedEnvelope(url, key.name, body, answer).condition, NetworkCondition::OFFLINE);
    EXPECT_EQ(answer["mensagem"].asString(), narrowUrl + " - Connection error: Unreachable");
    prompt.cancel();
    EXPECT_EQ(postJsonWithAuthorization(url, u"Bearer t", body, answer, ifModifiedSince, maxAge).httpStatus,
              0);
    EXPECT_EQ(answer["mensagem"].asString(), narrowUrl + " - Erro de conexão");
    prompt.cancel();
    EXPECT_EQ(postJsonWithRequestToken(url, key.name, body, answer).condition, NetworkCondition::OFFLINE);
    EXPECT_EQ(answer["mensagem"].asString(), narrowUrl + " - Erro de conexão");
    EXPECT_TRUE(server.requests().empty());
}

class SignedTransport : public JsonTransport {
protected:
    // The base fixture, and with it the server, is constructed first, then the key member, so both
    // exist when the PEM is registered here.
    SignedTransport() { server.registerPublicKey(key.publicPem()); }
    InstallationKey key;
};

TEST_F(SignedTransport, EnvelopeIsSignedAndItsAnswerUnwrapped) {
    server.requireEnvelope("/push/");
    // The route echoes the name from the verified envelope content inside a new envelope signed
    // with the server key. The client must unwrap it into answer and still take the outer
    // Last-Modified.
    server.route("/push/", [this](const RecordedRequest& request) {
        Json::Value inner;
        inner["echo"] = parseJson(request.envelopeContent)["name"];
        Json::StreamWriterBuilder writer;
        CannedResponse response =
            CannedResponse::json(makeEnvelope(Json::writeString(writer, inner), server.serverKey()));
        response.headers = {{"Last-Modified", "Tue, 01 Apr 2025 10:00:00 GMT"},
                            {"Cache-Control", "max-age=9"}};
        return response;
    });
    const TransportResult result =
        postSignedEnvelope(server.wideUrl("/push/"), key.name, body, answer, ifModifiedSince);

    EXPECT_EQ(result.condition, NetworkCondition::ONLINE);
    EXPECT_EQ(result.httpStatus, 200);
    EXPECT_EQ(answer, parseJson(R"({"echo": "Zé"})"));
    EXPECT_EQ(ifModifiedSince, u"Tue, 01 Apr 2025 10:00:00 GMT");
    const auto request = server.requests().at(0);
    EXPECT_TRUE(request.envelopeValid);
    EXPECT_EQ(parseJson(request.envelopeContent), body);
}

TEST_F(SignedTransport, EnvelopeAnswerWhoseContentIsNotAnObject) {
    Json::StreamWriterBuilder writer;
    Json::Value textContent;
    textContent["contentData"] = "abc";
    // The three answers are served in order. Content that is not JSON (abc) comes back as a
    // string, a missing contentData gives an empty string, and the text [1, 2] is parsed into an
    // array.
    server.respondOnce("/e", CannedResponse::json(Json::writeString(writer, textContent)));
    server.respondOnce("/e", CannedResponse::json(R"({"signature": "x"})"));
    server.respondOnce("/e", CannedResponse::json(R"({"contentData": "[1, 2]"})"));

    postSignedEnvelope(server.wideUrl("/e"), key.name, body, answer);
    EXPECT_EQ(answer, Json::Value("abc"));
    postSignedEnvelope(server.wideUrl("/e"), key.name, body, answer);
    EXPECT_EQ(answer, Json::Value(""));
    postSignedEnvelope(server.wideUrl("/e"), key.name, body, answer);
    EXPECT_EQ(answer, parseJson("[1, 2]"));
}

TEST_F(SignedTransport, EnvelopeErrorAnswerIsNotUnwrapped) {
    // With a 403, the outer object is returned as it is, so message is readable and contentData is
    // not unwrapped.
    server.respond("/e", CannedResponse::json(R"({"contentData": "{}", "message": "recusado"})", 403));
    const TransportResult result = postSignedEnvelope(server.wideUrl("/e"), key.name, body, answer);
    EXPECT_EQ(result.httpStatus, 403);
    EXPECT_EQ(answer["message"], "recusado");
}

TEST_F(SignedTransport, EnvelopeWhoseOuterTextIsNotJsonRaises) {
    server.respond("/e", CannedResponse::json("<html>"));
    EXPECT_THROW(postSignedEnvelope(server.wideUrl("/e"), key.name, body, answer), BaseException);
}

TEST_F(SignedTransport, SigningFailurePassesAndNothingIsSent) {
    // A key name missing from the store raises CapiException from signing, before any request is
    // made.
    EXPECT_THROW(postSignedEnvelope(server.wideUrl("/e"), u"Zentrak.other", body, answer),
                 varn::signer::CapiException);
    EXPECT_THROW(postJsonWithRequestToken(server.wideUrl("/t"), u"Zentrak.other", body, answer),
                 varn::signer::CapiException);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SignedTransport, RequestTokenSignsTheCanonicalText) {
    // The expected signed text shows the hash, the id 0 and the name joined in that order, with
    // urgent false adding nothing. The token is base64 text, narrowed byte by byte before
    // decoding.
    body["hashArray"][0]["hash"] = "QUJD";
    body["hashArray"][0]["id"] = 0;
    body["urgent"] = false;
    server.requireRequestToken("/t");
    server.respond("/t", CannedResponse::json(R"({"ok": true})"));
    const TransportResult result = postJsonWithRequestToken(server.wideUrl("/t"), key.name, body, answer);
    EXPECT_EQ(result.httpStatus, 200);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_TRUE(server.requests().at(0).requestTokenValid);

    const std::u16string token = makeRequestToken(body, key.name);
    const auto signature = base64Decode(std::string(token.begin(), token.end()));
    ASSERT_TRUE(signature);
    EXPECT_TRUE(verifySha256(key.publicPem(), "QUJD0Zé", *signature));
}

TEST_F(SignedTransport, RequestTokenToAnUnreachableHostIsOffline) {
    const std::string address = "127.0.0.1:" + std::to_string(TestHttpsServer::closedPort());
    const TransportResult result =
        postJsonWithRequestToken(wide("https://" + address + "/t"), key.name, body, answer);
    EXPECT_EQ(result.condition, NetworkCondition::OFFLINE);
    // Only the ending is checked, since the start of the message holds the address and port.
    EXPECT_THAT(answer["mensagem"].asString(), EndsWith(": Unreachable"));
}

TEST_F(SignedTransport, CanonicalTextErrorSendsNothing) {
    // A list holding a bare number makes the canonical text raise Json::LogicError, so nothing
    // reaches the server.
    body["list"][0] = 1;
    EXPECT_THROW(postJsonWithRequestToken(server.wideUrl("/t"), key.name, body, answer), Json::LogicError);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
