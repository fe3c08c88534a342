#pragma once
// What TLS trusts beyond the system CA bundle: the certificates of the user's "ROOT" store.
#include <string>
#include <vector>

namespace platform {

// The DER encodings of the certificates in the user's "ROOT" store, read through the store stand-in;
// empty when the store cannot be opened.
std::vector<std::string> userRootCertificates();

}  // namespace platform
