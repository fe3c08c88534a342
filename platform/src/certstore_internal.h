#pragma once
// Inside the certificate stores: contexts, store objects and entry properties, shared by the store
// functions, the chain engine, the PKCS#12 import and the private-key look-up.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/certstore.h"

namespace platform::certstore {

struct KeyProvRecord {
    std::u16string container;
    std::u16string provider;
    DWORD provType = 0;
    DWORD flags = 0;
    DWORD keySpec = 0;
};

struct Properties {
    std::optional<std::u16string> friendlyName;
    std::optional<KeyProvRecord> keyProv;

    bool empty() const { return !friendlyName && !keyProv; }
};

// The text form of an entry's properties (the .props file beside a store entry).
std::string serializeProperties(const Properties& properties);
Properties parseProperties(std::string_view text);

// Lower-case hex of the SHA-1 of the bytes.
std::string sha1Hex(const std::vector<BYTE>& der);

// True when the bytes are exactly one DER certificate.
bool isCertificate(const std::vector<BYTE>& der);

// The folder of a system store ("MY", "AddressBook", "CA", "ROOT") in the current ZENTRAK_ROOT.
std::string systemStoreFolder(const std::string& storeName);

// The DER certificates of a system store ("MY", "AddressBook", "CA", "ROOT"), in walk order.
std::vector<std::vector<BYTE>> systemStoreCertificates(const std::string& storeName);

// A new, empty memory store (one reference, released with CertCloseStore).
HCERTSTORE newMemoryStore();

// Adds a certificate with the given properties (dispositions as CertAddCertificateContextToStore).
BOOL addCertificate(HCERTSTORE store, const std::vector<BYTE>& der, const Properties& properties,
                    DWORD disposition, PCCERT_CONTEXT* added);

// The properties of a context's entry; nothing with the last error set for an unknown context.
std::optional<Properties> propertiesOf(PCCERT_CONTEXT context);

}  // namespace platform::certstore
