#include "BenchSupport.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/windows.h"
#include "zentrak/testing/TestCertificates.h"

namespace zentrak::bench {

std::vector<unsigned char> numberedCertificate(unsigned n) {
    static const testing::KeyPtr key = testing::generateRsaKey(1024);
    testing::CertificateSpec spec;
    spec.subject = {{"CN", "Benchmark " + std::to_string(n)}, {"O", "Zentrak"}};
    spec.serial = {static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 8),
                   static_cast<unsigned char>(n)};
    spec.extensions = {{"basicConstraints", "CA:FALSE"}, {"keyUsage", "digitalSignature"}};
    return testing::toDer(testing::issueCertificate(spec, key.get()).get());
}

void fillStore(const std::u16string& storeName, unsigned first, unsigned count) {
    HCERTSTORE store = CertOpenSystemStoreW(0, storeName.c_str());
    if (!store) throw std::runtime_error("cannot open a store");
    for (unsigned n = first; n < first + count; ++n) {
        const auto der = numberedCertificate(n);
        if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                              static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEWER,
                                              nullptr) &&
            GetLastError() != static_cast<DWORD>(CRYPT_E_EXISTS)) {
            CertCloseStore(store, 0);
            throw std::runtime_error("cannot add a certificate");
        }
    }
    CertCloseStore(store, 0);
}

void letRootStoreSettle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
}

}  // namespace zentrak::bench
