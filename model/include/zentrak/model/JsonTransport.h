#pragma once
// JSON requests to the services: one object sent with POST, one object answered. The four forms differ
// in how the request is authenticated. All return whether the service answered (ONLINE, any status)
// or the host was unreachable (OFFLINE, status 0: the answer's member "mensagem" then holds the
// failure text and nothing else of the answer changes).
//
// A 2xx answer replaces `answer` and sets `ifModifiedSince` to its Last-Modified (empty when absent);
// a 2xx body that is not JSON raises BaseException with the reader's error. A 4xx or 5xx answer
// replaces `answer` only when its body is JSON. Other statuses change nothing. A badly formed URL
// raises (see varn::net::parseUrl); so do signing failures.
#include <json/json.h>

#include <cstdint>
#include <string>

#include "zentrak/model/TransportResult.h"

namespace zentrak::model {

// Plain request. For 2xx and 3xx answers, maxAge receives the Cache-Control max-age seconds when
// there are any (digits beyond 64 bits raise boost::bad_lexical_cast).
TransportResult postJson(const std::u16string& url, const Json::Value& body, Json::Value& answer,
                         std::u16string& ifModifiedSince, int64_t& maxAge);

// With the header Authorization = authorization.
TransportResult postJsonWithAuthorization(const std::u16string& url, const std::u16string& authorization,
                                          const Json::Value& body, Json::Value& answer,
                                          std::u16string& ifModifiedSince, int64_t& maxAge);

// The body goes inside a signed envelope {"contentData": body text, "signature": base64 signature by
// the installation key keyName}; a 2xx answer is an envelope too, and `answer` becomes its content
// (parsed, or as a JSON string when it is not JSON). The answer's signature is not checked.
TransportResult postSignedEnvelope(const std::u16string& url, const std::u16string& keyName,
                                   const Json::Value& body, Json::Value& answer,
                                   std::u16string& ifModifiedSince);
TransportResult postSignedEnvelope(const std::u16string& url, const std::u16string& keyName,
                                   const Json::Value& body, Json::Value& answer);

// With the header Authorization = "Bearer " + makeRequestToken(body, keyName).
TransportResult postJsonWithRequestToken(const std::u16string& url, const std::u16string& keyName,
                                         const Json::Value& body, Json::Value& answer,
                                         std::u16string& ifModifiedSince);
TransportResult postJsonWithRequestToken(const std::u16string& url, const std::u16string& keyName,
                                         const Json::Value& body, Json::Value& answer);

// Base64 of the installation key's signature over the body's canonical text (writeCanonicalJson).
std::u16string makeRequestToken(const Json::Value& body, const std::u16string& keyName);

}  // namespace zentrak::model
