// PKCS#12 archives through PFXImportCertStore (empty password and one other); the containers an
// import makes are removed again.
#include <cstdint>
#include <filesystem>

#include "FuzzRoot.h"
#include "platform/windows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string keys = zentrak::fuzz::fuzzRoot().path() + "/keys";
    for (const char16_t* password : {u"", u"senha"}) {
        CRYPT_DATA_BLOB blob{static_cast<DWORD>(size), const_cast<BYTE*>(data)};
        HCERTSTORE store = PFXImportCertStore(&blob, password, CRYPT_EXPORTABLE);
        if (!store) continue;
        for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr); context;
             context = CertEnumCertificatesInStore(store, context)) {
        }
        CertCloseStore(store, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(keys, ignored);
    return 0;
}
