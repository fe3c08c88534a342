// Property files (settings, proxy): read, changed, written and read again.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>

#include "FuzzRoot.h"
#include "zentrak/model/PropertyFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zentrak::model;
    const std::string path = zentrak::fuzz::fuzzRoot().path() + "/fuzz.properties";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    PropertyFile file = readProperties(path);
    for (const auto& [key, entry] : file.entries)
        if (entry.line >= file.lines.size()) std::abort();  // an entry points at its line
    propertyValue(file, u"tarvium.url");
    setProperty(file, u"proxy.host", u"127.0.0.1");
    try {
        writeProperties(file, path);
    } catch (const std::exception&) {
        return 0;  // lines that a property file cannot hold
    }
    const PropertyFile again = readProperties(path);
    if (propertyValue(again, u"proxy.host") != u"127.0.0.1") std::abort();
    return 0;
}
