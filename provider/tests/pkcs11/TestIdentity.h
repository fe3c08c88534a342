#pragma once
// Identities built in memory for the module's tests: phones of the configured Tarvium installation and
// a wallet of the configured Lumora account, each key with a certificate of the test authority.
#include <memory>
#include <string>
#include <vector>

#include "zentrak/model/Zentrak.h"
#include "zentrak/testing/TestCertificates.h"

namespace zentrak::provider::pkcs11::test {

struct TestKey {
    std::string commonName;  // empty: a subject without a common name
    std::vector<unsigned char> serial = {0x01};
};

// Writes the service settings into the current ZENTRAK_ROOT once per process (the addresses are read
// once per process) and returns.
void useTestServiceSettings();

// The test authority that issues every certificate ("CN=Autoridade de Teste").
const zentrak::testing::TestAuthority& testAuthority();
// The one RSA 2048 key of every certificate.
EVP_PKEY* testKey();

// An identity whose active phone holds phoneKeys and whose active wallet holds walletKeys, in that
// order; key ids are 20 bytes, each key its own.
std::shared_ptr<model::Zentrak> makeIdentity(const std::vector<TestKey>& phoneKeys,
                                             const std::vector<TestKey>& walletKeys);

}  // namespace zentrak::provider::pkcs11::test
