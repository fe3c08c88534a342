// The registry hive file: what parses writes back in a form that parses to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "FuzzRoot.h"
#include "registry_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::registry;
    zentrak::fuzz::fuzzRoot();
    Hive hive;
    if (!parse(std::string_view(reinterpret_cast<const char*>(data), size), hive)) return 0;
    const std::string written = serialize(hive);
    Hive again;
    if (!parse(written, again) || serialize(again) != written) std::abort();
    return 0;
}
