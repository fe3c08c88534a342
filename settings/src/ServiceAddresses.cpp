/*
 * Derives the Tarvium base address and the Lumora host from the machine settings file and caches
 * each one for the process, guarded by a single mutex. An empty result is not kept, so each call
 * reads the file again until it gives a value; forgetServiceAddresses empties both caches.
 */
#include "zentrak/model/ServiceAddresses.h"

#include <mutex>

#include "platform/forksafe.h"
#include "zentrak/model/Paths.h"

namespace zentrak::model {

namespace {

bool startsWith(const std::u16string& text, const std::u16string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The provider calls these from many host threads at once.
platform::ForkSafeMutex cacheMutex;
std::u16string cachedBaseUrl;
std::u16string cachedLumoraHost;

}  // namespace

std::u16string serviceBaseUrlFrom(const PropertyFile& settings) {
    std::u16string url = propertyValue(settings, u"tarvium.url");
    std::u16string base = propertyValue(settings, u"tarvium.base.name");
    // Without a url there is no address, whatever the base name is.
    if (url.empty()) return {};
    if (url.back() == u'/') url.pop_back();
    if (base.empty()) base = u"/VarnsignerServices";
    if (base.front() != u'/') base.insert(base.begin(), u'/');
    if (base.back() == u'/') base.pop_back();
    return url + base + u"/desktop";
}

std::u16string lumoraServiceHostFrom(const PropertyFile& settings) {
    std::u16string host = propertyValue(settings, u"lumora.url");
    if (startsWith(host, u"http://")) host.erase(0, 7);
    if (startsWith(host, u"https://")) host.erase(0, 8);
    return host;
}

std::u16string serviceBaseUrl() {
    std::lock_guard<platform::ForkSafeMutex> lock(cacheMutex);
    // The file is read while the lock is held, so concurrent first calls read it once between
    // them.
    if (cachedBaseUrl.empty()) cachedBaseUrl = serviceBaseUrlFrom(readProperties(applicationConfigPath()));
    return cachedBaseUrl;
}

std::u16string lumoraServiceHost() {
    std::lock_guard<platform::ForkSafeMutex> lock(cacheMutex);
    if (cachedLumoraHost.empty())
        cachedLumoraHost = lumoraServiceHostFrom(readProperties(applicationConfigPath()));
    return cachedLumoraHost;
}

void forgetServiceAddresses() {
    std::lock_guard<platform::ForkSafeMutex> lock(cacheMutex);
    cachedBaseUrl.clear();
    cachedLumoraHost.clear();
}

}  // namespace zentrak::model
