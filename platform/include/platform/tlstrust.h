#pragma once
// What TLS trusts beyond the system CA bundle: the certificates of the user's "ROOT" store.
#include <string>
#include <vector>

namespace platform {

// The DER encodings of the certificates in the user's "ROOT" store (certstores/ROOT/<sha1 hex>.der);
// files that are not certificates are skipped. Empty when the store does not exist.
std::vector<std::string> userRootCertificates();

}  // namespace platform
