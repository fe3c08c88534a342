#pragma once
// The certificates TLS connections of the WinINet stand-in trust: the system CA bundle (the one
// libcurl was built with) plus the user's "ROOT" store. One store is shared by all connections. One
// look at the "ROOT" folder tells whether it may have changed; only then are its certificates read,
// and the store is built again when they differ. Each build is a new generation of the trust.
#include <openssl/types.h>

#include <cstdint>

namespace platform::wininet {

// The generation of the current trust store, brought up to date with the "ROOT" store first.
uint64_t currentTrustGeneration();

// A reference to the current trust store; the caller owns the reference (X509_STORE_free). Null
// when it cannot be built.
X509_STORE* sharedTrustStore();

}  // namespace platform::wininet
