// A library built from the provider's core exactly as the provider library is, with one export that
// sends a GET through the core's HTTP client: how tests reach the network from inside such a library.
#include <exception>
#include <string>

#include "varn/net/HttpClientDownloader.h"

extern "C" __attribute__((visibility("default"))) int zentrakProbeGet(const char16_t* url) {
    try {
        varn::net::HttpClientDownloader client{std::u16string(url)};
        if (client.failed()) return -1;
        std::string body;
        std::getline(client.open(), body, '\0');
        return client.responseInfo().statusCode;
    } catch (...) {
        return -2;
    }
}
