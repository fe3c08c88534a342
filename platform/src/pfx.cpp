/*
 * Imports a PKCS#12 archive into a new in-memory certificate store. The MAC is checked with the
 * given password before the key and certificates are parsed. Extra certificates are added as they
 * are, and the main certificate is added with its alias as its friendly name. When the private key
 * matches that certificate and is RSA, the key goes into a freshly named key container that is
 * recorded on the certificate. Any failure after the store is made closes the store and removes
 * that container.
 */
#include "platform/pfx.h"

#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

#include "apiguard.h"
#include "certstore_internal.h"
#include "keyfiles.h"
#include "platform/text.h"

namespace {

using namespace platform;

// i2d_X509 is called twice, first for the length and then to write into the vector; because it
// advances p, a copy of the data pointer is passed.
std::vector<BYTE> encode(X509* certificate) {
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0) throw std::bad_alloc();
    std::vector<BYTE> der(static_cast<size_t>(length));
    unsigned char* p = der.data();
    i2d_X509(certificate, &p);
    return der;
}

// A new container name in the Windows form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::u16string newContainerName() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::bad_alloc();
    char text[40];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return utf8ToUtf16(text);
}

// Owns what PKCS12_parse returns, so every return path frees the key and both kinds of
// certificate.
struct Parsed {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509) * others = nullptr;
    ~Parsed() {
        EVP_PKEY_free(key);
        X509_free(certificate);
        sk_X509_pop_free(others, X509_free);
    }
};

}  // namespace

HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags) {
    return guarded<HCERTSTORE>(nullptr, [&]() -> HCERTSTORE {
        // The length limit keeps the size within the long that d2i_PKCS12 takes.
        if (!pPFX || (!pPFX->pbData && pPFX->cbData > 0) || pPFX->cbData > 0x7FFFFFFF) {
            return fail<HCERTSTORE>(ERROR_INVALID_PARAMETER, nullptr);
        }
        if (dwFlags & ~(CRYPT_EXPORTABLE | CRYPT_USER_KEYSET))
            return fail<HCERTSTORE>(NTE_BAD_FLAGS, nullptr);
        const unsigned char* p = pPFX->pbData;
        std::unique_ptr<PKCS12, decltype(&PKCS12_free)> archive(
            d2i_PKCS12(nullptr, &p, static_cast<long>(pPFX->cbData)), PKCS12_free);
        if (!archive) return fail<HCERTSTORE>(ERROR_INVALID_DATA, nullptr);
        const std::string password = szPassword ? utf16ToUtf8(wideText(szPassword)) : std::string();
        const char* pass = password.c_str();
        // Without a MAC, the password goes straight to PKCS12_parse. When the MAC check fails with
        // an empty password, a check with no password at all is tried, and if that succeeds, pass
        // becomes null for parsing.
        if (PKCS12_mac_present(archive.get()) && PKCS12_verify_mac(archive.get(), pass, -1) != 1) {
            // An empty password may also mean no password at all.
            if (!password.empty() || PKCS12_verify_mac(archive.get(), nullptr, 0) != 1) {
                return fail<HCERTSTORE>(ERROR_INVALID_PASSWORD, nullptr);
            }
            pass = nullptr;
        }
        Parsed parsed;
        if (PKCS12_parse(archive.get(), pass, &parsed.key, &parsed.certificate, &parsed.others) != 1) {
            return fail<HCERTSTORE>(ERROR_INVALID_DATA, nullptr);
        }

        HCERTSTORE store = certstore::newMemoryStore();
        std::u16string container;
        // container is set only after a container is made, so undo removes just the one this call
        // created.
        auto undo = [&] {
            if (!container.empty()) keys::removeContainer(container);
            CertCloseStore(store, 0);
        };
        try {
            // Extra certificates are added first and carry no properties.
            for (int i = 0; i < sk_X509_num(parsed.others); ++i) {
                if (!certstore::addCertificate(store, encode(sk_X509_value(parsed.others, i)), {},
                                               CERT_STORE_ADD_ALWAYS, nullptr)) {
                    undo();
                    return nullptr;
                }
            }
            if (parsed.certificate) {
                certstore::Properties properties;
                int aliasLength = 0;
                if (const unsigned char* alias = X509_alias_get0(parsed.certificate, &aliasLength)) {
                    try {
                        properties.friendlyName = utf8ToUtf16(std::string(
                            reinterpret_cast<const char*>(alias), static_cast<size_t>(aliasLength)));
                    } catch (const std::range_error&) {
                        // a friendly name that is not UTF-8 is left out
                    }
                }
                // A key that does not match the certificate is left out, and the certificate is
                // added without a key container. A matching key that is not RSA fails the whole
                // import.
                if (parsed.key && X509_check_private_key(parsed.certificate, parsed.key) == 1) {
                    if (EVP_PKEY_get_base_id(parsed.key) != EVP_PKEY_RSA) {
                        undo();
                        return fail<HCERTSTORE>(NTE_NOT_SUPPORTED, nullptr);
                    }
                    const std::u16string name = newContainerName();
                    if (!keys::createContainerWithKey(name, AT_KEYEXCHANGE, parsed.key)) {
                        undo();
                        return nullptr;
                    }
                    container = name;
                    properties.keyProv = certstore::KeyProvRecord{name, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                                                  0, AT_KEYEXCHANGE};
                }
                if (!certstore::addCertificate(store, encode(parsed.certificate), properties,
                                               CERT_STORE_ADD_ALWAYS, nullptr)) {
                    undo();
                    return nullptr;
                }
            }
        } catch (...) {
            // Cleans up and rethrows, so guarded still turns the exception into its failure
            // result.
            undo();
            throw;
        }
        return store;
    });
}
