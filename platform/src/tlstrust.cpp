/*
 * Collects the encoded bytes of every certificate in the ROOT system store, copying each one
 * before the store is closed, and returns an empty list when the store cannot be opened.
 */
#include "platform/tlstrust.h"

#include "platform/certstore.h"

namespace platform {

std::vector<std::string> userRootCertificates() {
    std::vector<std::string> certificates;
    HCERTSTORE store = CertOpenSystemStoreW(0, u"ROOT");
    if (!store) return certificates;
    for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr); context;
         context = CertEnumCertificatesInStore(store, context)) {
        certificates.emplace_back(reinterpret_cast<const char*>(context->pbCertEncoded),
                                  context->cbCertEncoded);
    }
    CertCloseStore(store, 0);
    return certificates;
}

}  // namespace platform
