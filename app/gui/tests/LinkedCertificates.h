#pragma once
// What the user's "MY" store holds linked to the provider, read past the repository.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "varn/signer/Certificate.h"
#include "zentrak/model/SystemStoreSync.h"

namespace zentrak::app::test {

// Fingerprints of the "MY" certificates whose key-provider property names the provider.
inline std::vector<std::string> linkedCertificates() {
    std::vector<std::string> fingerprints;
    HCERTSTORE store = CertOpenSystemStoreW(0, u"MY");
    if (!store) return fingerprints;
    for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr); context;
         context = CertEnumCertificatesInStore(store, context)) {
        DWORD size = 0;
        if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) continue;
        std::vector<std::uint64_t> buffer((size + 7) / 8);
        CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size);
        const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
        if (std::u16string(info->pwszProvName) != zentrak::model::kProviderName) continue;
        fingerprints.push_back(
            varn::signer::Certificate(context->pbCertEncoded, context->cbCertEncoded).fingerprint());
    }
    CertCloseStore(store, 0);
    return fingerprints;
}

}  // namespace zentrak::app::test
