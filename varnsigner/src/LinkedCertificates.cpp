// Certificates of "MY" linked to the provider through their key-provider property.
#include <cstdint>
#include <vector>

#include "SystemRepositoryImpl.h"
#include "platform/capi.h"
#include "platform/cryptstring.h"
#include "platform/lasterror.h"
#include "platform/winerror.h"
#include "varn/signer/CapiError.h"
#include "varn/signer/Exceptions.h"

namespace varn::signer {

// Makes sure the certificate is in "MY" and records on it which key container and provider hold
// its private key. A context returned by findInStores is used as is. Otherwise the PEM is
// converted to DER and added to "MY", and the store's own copy gets the property. Any
// CapiException becomes a CertificateAdditionException with the same message.
void SystemRepository::installLinkedCertificate(const Certificate& certificate, const ProviderLink& link) {
    try {
        PCCERT_CONTEXT context = nullptr;
        try {
            context = impl_->findInStores(certificate.fingerprint(), u"MY").context;
        } catch (const CertificateNotFoundException&) {
            // not in "MY" yet: added below
        }
        OpenStore my(openSystemStore(u"MY"));
        PCCERT_CONTEXT created = nullptr;  // a context of this call, freed at its end
        // Frees created on every exit from the try block, including throws from the later API
        // calls.
        struct Free {
            PCCERT_CONTEXT& context;
            ~Free() {
                if (context) CertFreeCertificateContext(context);
            }
        } freeCreated{created};
        if (!context) {
            const std::string pem = certificate.toPem();
            DWORD size = 0;
            // The first call only reports the DER size into size; the second fills der and sets
            // size to the number of bytes written.
            if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                                      nullptr)) {
                throwCapiError(GetLastError(), "CryptStringToBinaryA");
            }
            std::vector<BYTE> der(size);
            if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                                      nullptr)) {
                throwCapiError(GetLastError(), "CryptStringToBinaryA");
            }
            created = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), size);
            if (!created) throwCapiError(GetLastError(), "CertCreateCertificateContext");
            PCCERT_CONTEXT stored = nullptr;
            if (!CertAddCertificateContextToStore(my.get(), created, CERT_STORE_ADD_ALWAYS, &stored)) {
                throwCapiError(GetLastError(), "CertAddCertificateContextToStore");
            }
            // The store's copy is the context that carries properties inside "MY", so it replaces
            // created, and Free releases it at the end.
            if (stored) {
                CertFreeCertificateContext(created);
                created = stored;
            }
            context = created;
        }
        // CRYPT_KEY_PROV_INFO holds writable pointers, so it points into these local copies, which
        // outlive the property call.
        std::u16string container = link.containerName;
        std::u16string provider = link.providerName;
        // The key is recorded as a signature key of a PROV_RSA_AES provider, with no flags and no
        // extra provider parameters.
        CRYPT_KEY_PROV_INFO record{container.data(), provider.data(), PROV_RSA_AES, 0, 0,
                                   nullptr,          AT_SIGNATURE};
        if (!CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &record)) {
            throwCapiError(GetLastError(), "CertSetCertificateContextProperty");
        }
        my.close();
    } catch (const CapiException& e) {
        throw CertificateAdditionException(e.what());
    }
}

// Calls callable for every certificate in "MY" whose key-provider property names providerName.
// Certificates without the property are skipped, and other API failures become a
// CertificateSearchingException.
void SystemRepository::forEachInMyStore(const std::u16string& providerName,
                                        const std::function<void(const Certificate&)>& callable) {
    try {
        OpenStore my(openSystemStore(u"MY"));
        impl_->enumerateStore(my.get(), u"MY", [&](const Certificate& certificate, PCCERT_CONTEXT context) {
            DWORD size = 0;
            // This first call asks only for the size of the property, which covers the record and
            // its texts together.
            if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
                const DWORD error = GetLastError();
                if (error == CRYPT_E_NOT_FOUND) return Then::Continue;  // not linked to any provider
                throwCapiError(error, "CertGetCertificateContextProperty");
            }
            // The record's texts follow it in the same buffer: keep the buffer aligned for it.
            std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
            if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(),
                                                   &size)) {
                const DWORD error = GetLastError();
                // The property can vanish between the two calls; that case is skipped in the same
                // way as after the first call.
                if (error == CRYPT_E_NOT_FOUND) return Then::Continue;
                throwCapiError(error, "CertGetCertificateContextProperty");
            }
            const auto* record = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
            // A missing provider name reads as empty text, so an empty providerName matches such
            // records.
            const std::u16string named = record->pwszProvName ? record->pwszProvName : u"";
            if (named == providerName) callable(certificate);
            return Then::Continue;
        });
        my.close();
    } catch (const CapiException& e) {
        throw CertificateSearchingException(e.what());
    }
}

}  // namespace varn::signer
