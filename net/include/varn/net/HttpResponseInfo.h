#pragma once
// What the client tells about the answer to its last request.
#include <cstdint>
#include <string>

namespace varn::net {

struct HttpResponseInfo {
    uint64_t contentLength = 0;  // 0 when absent
    uint16_t statusCode = 0;     // 0 when absent
    std::u16string lastModified;
    std::u16string location;
    std::u16string cacheControl;
};

}  // namespace varn::net
