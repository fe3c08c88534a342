#pragma once
// The two service addresses, from the machine settings file applicationConfig-2.properties
// ("tarvium.url", "tarvium.base.name", "lumora.url").
#include <string>

#include "zentrak/model/PropertyFile.h"

namespace zentrak::model {

// The base address of the Tarvium desktop service: url + base path + "/desktop". Read once per
// process; while the settings give no url it is empty and read again on the next call.
std::u16string serviceBaseUrl();

// The Lumora host without "http://" or "https://". Read once per process; while empty it is read
// again on the next call.
std::u16string lumoraServiceHost();

// Forgets the addresses read so far, so that the next calls read the settings again (tests that start
// the services on ports of their own).
void forgetServiceAddresses();

// What serviceBaseUrl and lumoraServiceHost make of the settings' values, without the cache.
std::u16string serviceBaseUrlFrom(const PropertyFile& settings);
std::u16string lumoraServiceHostFrom(const PropertyFile& settings);

}  // namespace zentrak::model
