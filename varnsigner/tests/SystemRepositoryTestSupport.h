/*
 * Builds a small certificate hierarchy and reaches the certificate stores directly, bypassing
 * SystemRepository. It does so both through the store API and through the folders the stores keep
 * under the test's TempRoot, named certstores/<store>/<fingerprint hex>.der. Leaf certificates
 * share one process-wide key unless given another, and verifies hands signatures to OpenSSL, so
 * results do not rest on the code under test.
 */
#pragma once
// Certificates and store helpers for the tests of SystemRepository.
#include <openssl/evp.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "varn/signer/Certificate.h"
#include "varn/signer/SystemRepository.h"
#include "zentrak/testing/HexText.h"
#include "zentrak/testing/SignatureChecks.h"
#include "zentrak/testing/TempRoot.h"
#include "zentrak/testing/TestCertificates.h"

namespace sysrepotest {

namespace zt = zentrak::testing;
using varn::signer::Certificate;
using zt::hexOf;
using Bytes = std::vector<unsigned char>;

// The key is generated on the first call only and then kept for the process, so every leaf made
// without its own key shares it.
inline zt::KeyPtr leafKey() {
    static zt::KeyPtr key = zt::generateRsaKey(1024);
    return key;
}

// A root, an intermediate authority (may issue authorities), an issuing authority (may not) and end
// entities issued by the intermediate.
struct Hierarchy {
    // TestAuthority creates the root with its own key; the other two keys are generated for each
    // Hierarchy.
    zt::TestAuthority root{"Sysrepo Root", 1024};
    zt::KeyPtr intermediateKey = zt::generateRsaKey(1024);
    zt::KeyPtr issuingKey = zt::generateRsaKey(1024);
    zt::X509Ptr intermediate;
    zt::X509Ptr issuing;

    // The intermediate must exist before the issuing authority, which it signs. The same spec is
    // reused, with each field overwritten.
    Hierarchy() {
        zt::CertificateSpec spec;
        spec.subject = {{"CN", "Sysrepo Intermediate"}};
        spec.serial = {0x11};
        spec.extensions = {{"basicConstraints", "critical,CA:TRUE"}, {"keyUsage", "keyCertSign,cRLSign"}};
        intermediate = root.issue(spec, intermediateKey.get());
        spec.subject = {{"CN", "Sysrepo Issuing"}};
        spec.serial = {0x12};
        // pathlen:0 lets the issuing authority sign end entities but no further authorities.
        spec.extensions = {{"basicConstraints", "critical,CA:TRUE,pathlen:0"},
                           {"keyUsage", "keyCertSign,cRLSign"}};
        issuing = zt::issueCertificate(spec, issuingKey.get(), intermediate.get(), intermediateKey.get());
    }

    Certificate rootCertificate() const { return Certificate(root.certificate().get()); }
    Certificate intermediateCertificate() const { return Certificate(intermediate.get()); }
    Certificate issuingCertificate() const { return Certificate(issuing.get()); }

    // An end entity for the key (the shared leaf key when null), issued by the intermediate.
    Certificate leaf(unsigned serial, const std::string& name, EVP_PKEY* key = nullptr,
                     zt::CertTime notAfter = zt::CertTime::fromNow(3600L * 24 * 30)) const {
        zt::CertificateSpec spec;
        spec.subject = {{"CN", name}, {"O", "Zentrak Testes"}};
        // The serial is two big-endian bytes, so 300 becomes {0x01, 0x2C}. Values past 65535 lose
        // their upper bits, so serials must stay below that to remain distinct.
        spec.serial = {static_cast<unsigned char>(serial >> 8), static_cast<unsigned char>(serial & 0xFF)};
        spec.notAfter = notAfter;
        spec.extensions = {{"basicConstraints", "CA:FALSE"}, {"keyUsage", "digitalSignature"}};
        // Leaves are signed by the intermediate, not by the issuing authority.
        const zt::X509Ptr x509 = zt::issueCertificate(spec, key ? key : leafKey().get(), intermediate.get(),
                                                      intermediateKey.get());
        return Certificate(x509.get());
    }
};

// Puts a certificate straight into a store, past the repository.
inline void put(const char16_t* storeName, const Certificate& certificate) {
    // The store is opened by name as a system store, the same way the repository's tests expect it
    // to be found.
    HCERTSTORE store = CertOpenSystemStoreW(0, storeName);
    const Bytes der = certificate.encoded();
    CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                     CERT_STORE_ADD_NEWER, nullptr);
    CertCloseStore(store, 0);
}

inline std::string sha1Hex(const Certificate& certificate) {
    std::string hex;
    // Dropping the spaces from the fingerprint text gives the name of the certificate's file in a
    // store folder.
    for (const char c : certificate.fingerprint()) {
        if (c != ' ') hex += c;
    }
    return hex;
}

// Whether the store's folder holds the certificate.
inline bool inStore(const zt::TempRoot& root, const std::string& storeName, const Certificate& certificate) {
    return std::filesystem::exists(root / ("certstores/" + storeName + "/" + sha1Hex(certificate) + ".der"));
}

inline int entriesIn(const zt::TempRoot& root, const std::string& storeName) {
    int count = 0;
    for (const auto& file : zt::filesBelow(root / ("certstores/" + storeName))) {
        // The size check keeps a file named only ".der" from being counted, and files with other
        // endings are ignored.
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".der") == 0) ++count;
    }
    return count;
}

struct KeyProvRecord {
    std::u16string container;
    std::u16string provider;
    DWORD provType = 0;
    DWORD flags = 0;
    DWORD keySpec = 0;
};

// The key-provider record of a store entry, read past the repository.
inline std::optional<KeyProvRecord> keyProvOf(const char16_t* storeName, const Certificate& certificate) {
    HCERTSTORE store = CertOpenSystemStoreW(0, storeName);
    // The entry is looked up by the SHA-1 of the certificate's DER encoding.
    Bytes hash = zt::digestOf(EVP_sha1(), certificate.encoded());
    CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.size()), hash.data()};
    PCCERT_CONTEXT context =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    std::optional<KeyProvRecord> result;
    DWORD size = 0;
    // The first call only reports the property size. A missing certificate or property leaves the
    // result empty.
    if (context && CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        // Counting in 8-byte words rounds the size up and aligns the buffer for the structure: 100
        // bytes gives 13 words, which is 104 bytes.
        std::vector<std::uint64_t> buffer((size + 7) / 8);
        CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size);
        const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
        // The container and provider strings point into the buffer, so they are copied into the
        // record before the buffer is released.
        result = KeyProvRecord{info->pwszContainerName, info->pwszProvName, info->dwProvType, info->dwFlags,
                               info->dwKeySpec};
    }
    CertFreeCertificateContext(context);
    CertCloseStore(store, 0);
    return result;
}

// PKCS#1 version 1.5 verification with OpenSSL: of a DigestInfo under md, or of the bytes as they are.
inline bool verifies(const varn::signer::PublicKey& publicKey, const EVP_MD* md, const Bytes& hash,
                     const Bytes& signature) {
    // toEvpKey hands over a new EVP_PKEY, which this pointer frees with EVP_PKEY_free.
    const zt::KeyPtr key(publicKey.toEvpKey(), EVP_PKEY_free);
    return zt::verifiesPkcs1(key.get(), md, hash, signature);
}

inline Bytes sha256(const Bytes& data) {
    return zt::digestOf(EVP_sha256(), data);
}

}  // namespace sysrepotest
