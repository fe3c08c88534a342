/*
 * Posts JSON bodies over HTTP for the model's service calls. Each public function picks a Form and
 * passes through exchange. exchange builds the client, sets the JSON headers, an optional
 * If-Modified-Since and an optional Authorization, and sends either the serialised body or a
 * signed envelope. It then parses the answer and reports ONLINE with the HTTP status, or OFFLINE
 * with status 0 when the host is unreachable. ifModifiedSince is an in-out value: it is sent when
 * non-empty and replaced by the Last-Modified of a 2xx answer. Envelope signatures and bearer
 * request tokens both come from signWithInstallationKey.
 */
#include "zentrak/model/JsonTransport.h"

#include <limits>
#include <memory>
#include <sstream>

#include "ServiceAnswer.h"
#include "varn/net/HostNotFoundException.h"
#include "varn/net/HttpClientDownloader.h"
#include "varn/signer/Encoding.h"
#include "zentrak/model/CanonicalJson.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/InstallationKeySigner.h"
#include "zentrak/model/Text.h"

namespace zentrak::model {

namespace {

enum class Form {
    Plain,          // unusable client: HostNotFoundException url + " - Connection error"
    Authorization,  // unusable client: "mensagem" = url + " - Erro de conexão"
    Envelope,       // as Plain; the body is wrapped and a 2xx answer unwrapped
};

std::string serialise(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    return Json::writeString(writer, value);
}

// Reads the whole stream into one string before parsing. On failure, errors receives the parser's
// text, which becomes the UnreadableAnswer message.
bool parse(std::istream& in, Json::Value& value, std::string& errors) {
    std::ostringstream text;
    text << in.rdbuf();
    return parseServiceAnswer(text.str(), value, errors);
}

// Used for the envelope's inner text, where a failed parse is not an error: the text is then kept
// as a plain string.
bool parse(const std::string& text, Json::Value& value) {
    std::string errors;
    return parseServiceAnswer(text, value, errors);
}

// The signature covers exactly the bytes stored as the contentData string. The Base64 signature
// sits beside them in a two-member object that is serialised again.
std::string signedEnvelope(const std::string& content, const std::u16string& keyName) {
    const std::vector<unsigned char> signature =
        signWithInstallationKey(std::vector<unsigned char>(content.begin(), content.end()), keyName);
    Json::Value envelope;
    envelope["contentData"] = content;
    envelope["signature"] = varn::signer::encodeBase64(signature);
    return serialise(envelope);
}

// The first "max-age=" followed by digits; a number beyond 64 bits is no max-age.
void readMaxAge(const std::u16string& cacheControl, int64_t& maxAge) {
    static const std::u16string directive = u"max-age=";
    // Tries each "max-age=" in turn. For "max-age=abc, max-age=30", the first match has no digit
    // after it and is skipped, so maxAge becomes 30. With no usable match, maxAge keeps the value
    // the caller passed.
    for (size_t at = cacheControl.find(directive); at != std::u16string::npos;
         at = cacheControl.find(directive, at + 1)) {
        size_t i = at + directive.size();
        if (i >= cacheControl.size() || cacheControl[i] < u'0' || cacheControl[i] > u'9') continue;
        int64_t value = 0;
        for (; i < cacheControl.size() && cacheControl[i] >= u'0' && cacheControl[i] <= u'9'; ++i) {
            const int digit = cacheControl[i] - u'0';
            // Checks for overflow before multiplying. A number too large for int64_t returns at
            // once and leaves maxAge unchanged; the later matches are not tried.
            if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return;
            value = value * 10 + digit;
        }
        maxAge = value;
        return;
    }
}

TransportResult exchange(Form form, const std::u16string& url, const std::u16string* authorization,
                         const std::u16string* keyName, const Json::Value& body, Json::Value& answer,
                         std::u16string& ifModifiedSince, int64_t* maxAge) {
    // The catch turns HostNotFoundException into OFFLINE, with its text under "mensagem". Other
    // exceptions, UnreadableAnswer among them, reach the caller.
    try {
        varn::net::HttpClientDownloader client(url);
        if (client.failed()) {
            // The Authorization form reports an unusable client directly, with no exception, and
            // builds its message from the narrowed url.
            if (form == Form::Authorization) {
                answer["mensagem"] = toNarrow(url) + " - Erro de conexão";
                return {NetworkCondition::OFFLINE, 0};
            }
            throw varn::net::HostNotFoundException(url + u" - Connection error");
        }
        client.setMethod(1);
        client.addAcceptType(u"application/json");
        client.setContentType(u"application/json");
        // An empty ifModifiedSince sends no conditional header.
        if (!ifModifiedSince.empty()) client.setIfModifiedSince(ifModifiedSince);
        if (authorization) client.setAuthorization(*authorization);

        const std::string requestText = serialise(body);
        // keyName is dereferenced only for Envelope, and only postSignedEnvelope passes it
        // non-null.
        client.setBody(form == Form::Envelope ? signedEnvelope(requestText, *keyName) : requestText);
        std::istream& in = client.open();
        const varn::net::HttpResponseInfo info = client.responseInfo();
        // A 304 gives class 3. Neither branch below runs, so answer stays as the caller passed it
        // and ifModifiedSince keeps its value.
        const unsigned statusClass = info.statusCode / 100;

        if (statusClass == 2) {
            Json::Value parsed;
            std::string errors;
            // A 2xx body that is not JSON throws instead of returning. ifModifiedSince is updated
            // only after a successful parse.
            if (!parse(in, parsed, errors)) throw UnreadableAnswer(errors);
            ifModifiedSince = info.lastModified;
            if (form == Form::Envelope) {
                // contentData is read only from an object answer; otherwise, or when it cannot
                // convert to a string, the content is empty. Content that parses becomes the
                // answer itself. Content that does not parse is stored as a JSON string.
                const Json::Value& contentData =
                    parsed.isObject() ? parsed["contentData"] : Json::Value::nullSingleton();
                const std::string content =
                    contentData.isConvertibleTo(Json::stringValue) ? contentData.asString() : "";
                Json::Value inner;
                answer = parse(content, inner) ? inner : Json::Value(content);
            } else {
                answer = parsed;
            }
        } else if (statusClass == 4 || statusClass == 5) {
            Json::Value parsed;
            std::string errors;
            if (parse(in, parsed, errors)) answer = parsed;
        }
        // max-age is read only for 2xx and 3xx answers, and only by the forms that pass maxAge;
        // Envelope passes null.
        if (maxAge && (statusClass == 2 || statusClass == 3)) readMaxAge(info.cacheControl, *maxAge);
        // Any status reached here counts as ONLINE, including classes 1 and 3, which leave answer
        // unchanged.
        return {NetworkCondition::ONLINE, info.statusCode};
    } catch (const varn::net::HostNotFoundException& unreachable) {
        answer["mensagem"] = unreachable.what();
        return {NetworkCondition::OFFLINE, 0};
    }
}

}  // namespace

TransportResult postJson(const std::u16string& url, const Json::Value& body, Json::Value& answer,
                         std::u16string& ifModifiedSince, int64_t& maxAge) {
    return exchange(Form::Plain, url, nullptr, nullptr, body, answer, ifModifiedSince, &maxAge);
}

TransportResult postJsonWithAuthorization(const std::u16string& url, const std::u16string& authorization,
                                          const Json::Value& body, Json::Value& answer,
                                          std::u16string& ifModifiedSince, int64_t& maxAge) {
    return exchange(Form::Authorization, url, &authorization, nullptr, body, answer, ifModifiedSince,
                    &maxAge);
}

TransportResult postSignedEnvelope(const std::u16string& url, const std::u16string& keyName,
                                   const Json::Value& body, Json::Value& answer,
                                   std::u16string& ifModifiedSince) {
    return exchange(Form::Envelope, url, nullptr, &keyName, body, answer, ifModifiedSince, nullptr);
}

// Sends no conditional header, and discards the Last-Modified that comes back.
TransportResult postSignedEnvelope(const std::u16string& url, const std::u16string& keyName,
                                   const Json::Value& body, Json::Value& answer) {
    std::u16string ifModifiedSince;
    return postSignedEnvelope(url, keyName, body, answer, ifModifiedSince);
}

TransportResult postJsonWithRequestToken(const std::u16string& url, const std::u16string& keyName,
                                         const Json::Value& body, Json::Value& answer,
                                         std::u16string& ifModifiedSince) {
    // The Bearer value is the Base64 signature of this body's canonical text. Any max-age read
    // into the local is dropped.
    int64_t maxAge = 0;  // not reported
    return postJsonWithAuthorization(url, u"Bearer " + makeRequestToken(body, keyName), body, answer,
                                     ifModifiedSince, maxAge);
}

// Sends no conditional header, and discards the Last-Modified that comes back.
TransportResult postJsonWithRequestToken(const std::u16string& url, const std::u16string& keyName,
                                         const Json::Value& body, Json::Value& answer) {
    std::u16string ifModifiedSince;
    return postJsonWithRequestToken(url, keyName, body, answer, ifModifiedSince);
}

// Signs the text written by writeCanonicalJson, not the serialised request text that exchange
// sends. The signature is then Base64-encoded and widened.
std::u16string makeRequestToken(const Json::Value& body, const std::u16string& keyName) {
    std::ostringstream canonical;
    writeCanonicalJson(canonical, body);
    const std::string text = canonical.str();
    return toWide(varn::signer::encodeBase64(
        signWithInstallationKey(std::vector<unsigned char>(text.begin(), text.end()), keyName)));
}

}  // namespace zentrak::model
