#pragma once
// How a certificate of the "MY" store is linked to the provider that holds its key.
#include <string>

namespace varn::signer {

struct ProviderLink {
    std::u16string providerName;   // the CryptoAPI provider's registered name
    std::u16string containerName;  // the key container the provider is handed (the key reference's name)
};

}  // namespace varn::signer
