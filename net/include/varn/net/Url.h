#pragma once
// The parts of a service URL that the HTTP client needs, and the joining of a resource to its path.
#include <cstdint>
#include <string>

namespace varn::net {

struct ParsedUrl {
    std::u16string host;
    uint16_t port = 80;
    std::u16string basePath;  // everything after host and port; may be empty
    bool secure = false;
};

// "[scheme://]host[:port][path]". Throws std::runtime_error "Irregular URL" for text that does not
// match, "Only http or https supported" for another scheme, and boost::bad_lexical_cast for a port
// that does not fit 16 bits. Without a scheme the URL is http.
ParsedUrl parseUrl(const std::u16string& url);

// basePath + "/" + resource when both are non-empty and basePath does not end with "/"; otherwise
// basePath + resource.
std::u16string joinUrlPath(const std::u16string& basePath, const std::u16string& resource);

}  // namespace varn::net
