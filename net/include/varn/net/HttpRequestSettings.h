#pragma once
// Everything one request needs, copied from its client when the request starts: later changes to the
// client do not reach a request already started.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/wininet.h"
#include "zentrak/model/ProxySettings.h"

namespace varn::net {

struct HttpRequestSettings {
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    bool secure = false;
    bool allowRedirects = true;
    std::u16string verb;  // "POST" or "GET"
    std::u16string host;
    uint16_t port = 0;
    std::u16string objectPath;
    std::string body;
    std::vector<std::u16string> acceptTypes;
    std::map<std::u16string, std::u16string> headers;
    uint32_t timeoutMs = 60000;
    zentrak::model::ProxySettings proxy;
};

}  // namespace varn::net
