// The properties file beside a certificate store entry: what is read is written back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "FuzzRoot.h"
#include "certstore_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::certstore;
    zentrak::fuzz::fuzzRoot();
    const Properties properties =
        parseProperties(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string written = serializeProperties(properties);
    if (serializeProperties(parseProperties(written)) != written) std::abort();
    return 0;
}
