#pragma once
// The certificates TLS connections of the WinINet stand-in trust: the system CA bundle (the one
// libcurl was built with) plus the user's "ROOT" store. One store is shared by all connections and
// built again when the "ROOT" store changes, so the bundle is not parsed for every connection.
#include <openssl/types.h>

namespace platform::wininet {

// A reference to the current trust store; the caller owns the reference (X509_STORE_free).
X509_STORE* sharedTrustStore();

}  // namespace platform::wininet
