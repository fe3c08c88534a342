#include "zentrak/model/JsonTransport.h"

#include <boost/lexical_cast.hpp>
#include <memory>
#include <regex>
#include <sstream>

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

Json::CharReaderBuilder readerSettings() {
    Json::CharReaderBuilder reader;
    reader["collectComments"] = false;
    return reader;
}

bool parse(std::istream& in, Json::Value& value, std::string& errors) {
    return Json::parseFromStream(readerSettings(), in, &value, &errors);
}

bool parse(const std::string& text, Json::Value& value) {
    std::istringstream in(text);
    std::string errors;
    return parse(in, value, errors);
}

std::string signedEnvelope(const std::string& content, const std::u16string& keyName) {
    const std::vector<unsigned char> signature =
        signWithInstallationKey(std::vector<unsigned char>(content.begin(), content.end()), keyName);
    Json::Value envelope;
    envelope["contentData"] = content;
    envelope["signature"] = varn::signer::encodeBase64(signature);
    return serialise(envelope);
}

void readMaxAge(const std::u16string& cacheControl, int64_t& maxAge) {
    static const std::regex pattern(R"(max-age=(\d+))");
    const std::string text = toNarrow(cacheControl);
    std::smatch match;
    if (std::regex_search(text, match, pattern)) maxAge = boost::lexical_cast<int64_t>(match[1].str());
}

TransportResult exchange(Form form, const std::u16string& url, const std::u16string* authorization,
                         const std::u16string* keyName, const Json::Value& body, Json::Value& answer,
                         std::u16string& ifModifiedSince, int64_t* maxAge) {
    try {
        varn::net::HttpClientDownloader client(url);
        if (client.failed()) {
            if (form == Form::Authorization) {
                answer["mensagem"] = toNarrow(url) + " - Erro de conexão";
                return {NetworkCondition::OFFLINE, 0};
            }
            throw varn::net::HostNotFoundException(url + u" - Connection error");
        }
        client.setMethod(1);
        client.addAcceptType(u"application/json");
        client.setContentType(u"application/json");
        if (!ifModifiedSince.empty()) client.setIfModifiedSince(ifModifiedSince);
        if (authorization) client.setAuthorization(*authorization);

        const std::string requestText = serialise(body);
        client.setBody(form == Form::Envelope ? signedEnvelope(requestText, *keyName) : requestText);
        std::istream& in = client.open();
        const varn::net::HttpResponseInfo info = client.responseInfo();
        const unsigned statusClass = info.statusCode / 100;

        if (statusClass == 2) {
            Json::Value parsed;
            std::string errors;
            if (!parse(in, parsed, errors)) throw BaseException(errors);
            ifModifiedSince = info.lastModified;
            if (form == Form::Envelope) {
                const std::string content = parsed["contentData"].asString();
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
        if (maxAge && (statusClass == 2 || statusClass == 3)) readMaxAge(info.cacheControl, *maxAge);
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

TransportResult postSignedEnvelope(const std::u16string& url, const std::u16string& keyName,
                                   const Json::Value& body, Json::Value& answer) {
    std::u16string ifModifiedSince;
    return postSignedEnvelope(url, keyName, body, answer, ifModifiedSince);
}

TransportResult postJsonWithRequestToken(const std::u16string& url, const std::u16string& keyName,
                                         const Json::Value& body, Json::Value& answer,
                                         std::u16string& ifModifiedSince) {
    int64_t maxAge = 0;  // not reported
    return postJsonWithAuthorization(url, u"Bearer " + makeRequestToken(body, keyName), body, answer,
                                     ifModifiedSince, maxAge);
}

TransportResult postJsonWithRequestToken(const std::u16string& url, const std::u16string& keyName,
                                         const Json::Value& body, Json::Value& answer) {
    std::u16string ifModifiedSince;
    return postJsonWithRequestToken(url, keyName, body, answer, ifModifiedSince);
}

std::u16string makeRequestToken(const Json::Value& body, const std::u16string& keyName) {
    std::ostringstream canonical;
    writeCanonicalJson(canonical, body);
    const std::string text = canonical.str();
    return toWide(varn::signer::encodeBase64(
        signWithInstallationKey(std::vector<unsigned char>(text.begin(), text.end()), keyName)));
}

}  // namespace zentrak::model
