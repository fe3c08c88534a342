/*
 * Wraps one X509 in a shared CertificateImpl and answers questions about it. It reports the DER
 * and PEM forms, the fingerprint, the serial number, the names and the public key. It also
 * classifies the certificate as an end entity, a root, an issuing or an intermediate authority.
 * Every constructor loads OpenSSL's error strings once. Each constructor then parses or duplicates
 * its input, and own() takes the result or throws when it is null. Copies of a Certificate share
 * the same impl.
 */
#include "varn/signer/Certificate.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "CertificateImpl.h"
#include "varn/signer/CertificateExtensions.h"
#include "varn/signer/Encoding.h"
#include "varn/signer/Exceptions.h"
#include "varn/signer/Fingerprint.h"

namespace varn::signer {

namespace {

// std::call_once makes the loading happen once per process, even when several threads build
// certificates at the same time.
void loadErrorTexts() {
    static std::once_flag once;
    std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); });
}

// Refuses a passphrase, so an encrypted PEM block never makes OpenSSL prompt on the terminal.
int noPassphrase(char*, int, int, void*) {
    return -1;
}

// Returns null, with the error queue cleared, for empty, null or unparsable input. Lengths above
// LONG_MAX are refused because d2i_X509 takes a long.
X509* fromDer(const unsigned char* der, size_t length) {
    if (der == nullptr || length == 0 || length > static_cast<size_t>(LONG_MAX)) return nullptr;
    const unsigned char* cursor = der;
    X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(length));
    if (x509 == nullptr) ERR_clear_error();
    return x509;
}

// Tries PEM first, then the raw bytes as DER, then the text decoded from Base64 as DER. PEM sees
// the text only up to its first NUL byte, while the DER attempt uses the full size.
X509* fromText(const std::string& text) {
    const size_t textLength = std::strlen(text.c_str());
    BIO* bio = textLength <= INT_MAX ? BIO_new_mem_buf(text.c_str(), static_cast<int>(textLength)) : nullptr;
    if (bio != nullptr) {
        X509* x509 = PEM_read_bio_X509(bio, nullptr, noPassphrase, nullptr);
        BIO_free(bio);
        if (x509 != nullptr) return x509;
    }
    ERR_clear_error();
    if (X509* x509 = fromDer(reinterpret_cast<const unsigned char*>(text.data()), text.size())) return x509;
    const std::vector<unsigned char> der = decodeBase64(text);
    if (X509* x509 = fromDer(der.data(), der.size())) return x509;
    throw std::invalid_argument("Base64 passado [" + text +
                                "] n\xEF\xBF\xBDo \xEF\xBF\xBD v\xEF\xBF\xBDlido");
}

// If the impl cannot be built, the X509 is freed here, since nothing else owns it yet.
std::shared_ptr<Certificate::CertificateImpl> own(X509* x509, const char* call) {
    if (x509 == nullptr) throw BaseException(std::string("Not an X.509 certificate (") + call + ")");
    try {
        return std::make_shared<Certificate::CertificateImpl>(x509);
    } catch (...) {
        X509_free(x509);
        throw;
    }
}

}  // namespace

Certificate::Certificate(const std::string& text) {
    loadErrorTexts();
    impl_ = own(fromText(text), "PEM_read_bio_X509");
}

Certificate::Certificate(const X509* certificate) {
    loadErrorTexts();
    // The certificate is duplicated, so the caller keeps ownership of its own X509.
    impl_ = own(certificate ? X509_dup(certificate) : nullptr, "X509_dup");
}

Certificate::Certificate(const unsigned char* der, std::uint32_t length) {
    loadErrorTexts();
    impl_ = own(fromDer(der, length), "d2i_X509");
}

Certificate::Certificate(const std::vector<unsigned char>& der) {
    loadErrorTexts();
    impl_ = own(fromDer(der.data(), der.size()), "d2i_X509");
}

// Encodes twice: first to measure the length, then into a buffer of that size. Returns an empty
// vector when encoding fails.
std::vector<unsigned char> Certificate::encoded() const {
    const int length = i2d_X509(impl_->x509(), nullptr);
    if (length <= 0) return {};
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* out = der.data();
    i2d_X509(impl_->x509(), &out);
    return der;
}

std::string Certificate::toPem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || !PEM_write_bio_X509(bio.get(), impl_->x509())) {
        ERR_clear_error();
        throw BaseException("Error writing certificate as PEM (PEM_write_bio_X509)");
    }
    std::string pem;
    char piece[1024];
    int read;
    // Drains the memory BIO in pieces of at most 1024 bytes until it reports nothing left.
    while ((read = BIO_read(bio.get(), piece, sizeof piece)) > 0)
        pem.append(piece, static_cast<size_t>(read));
    return pem;
}

X509* Certificate::duplicateX509() const {
    return X509_dup(impl_->x509());
}

std::string Certificate::fingerprint() const {
    return fingerprintOf(impl_->x509());
}

std::string Certificate::serialNumber() const {
    return integerToHex(X509_get0_serialNumber(impl_->x509()));
}

DistinguishedName Certificate::subject() const {
    return DistinguishedName(X509_get_subject_name(impl_->x509()));
}

DistinguishedName Certificate::issuer() const {
    return DistinguishedName(X509_get_issuer_name(impl_->x509()));
}

PublicKey Certificate::publicKey() const {
    const EVP_PKEY* key = X509_get0_pubkey(impl_->x509());
    if (key == nullptr) {
        ERR_clear_error();
        throw BaseException("Error unpacking public key");
    }
    return PublicKey(key);
}

const EVP_PKEY* Certificate::subjectKey() const {
    const EVP_PKEY* key = X509_get0_pubkey(impl_->x509());
    if (key == nullptr) ERR_clear_error();
    return key;
}

std::string Certificate::keyAlgorithm() const {
    // The algorithm of the subject's key, not the one its issuer signed with: an EC key certified by
    // an RSA authority is an EC key.
    const X509_PUBKEY* subjectKey = X509_get_X509_PUBKEY(impl_->x509());
    ASN1_OBJECT* algorithm = nullptr;
    if (subjectKey == nullptr ||
        X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, subjectKey) != 1 ||
        algorithm == nullptr)
        return {};
    switch (OBJ_obj2nid(algorithm)) {
        case NID_rsaEncryption:
        case NID_rsassaPss:
        case NID_rsa:
            return "RSA";
        case NID_X9_62_id_ecPublicKey:
            return "ECDSA";
        case NID_dsa:
        case NID_dsa_2:
            return "DSA";
        default:
            break;
    }
    // Any other key type by its name, "ECDSA" before "DSA", which it contains.
    char name[80] = {};
    OBJ_obj2txt(name, sizeof name, algorithm, 0);
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* word : {"RSA", "ECDSA", "DSA"})
        if (upper.find(word) != std::string::npos) return word;
    return {};
}

// A self-issued certificate that OpenSSL does not mark as an authority still counts as one, and so
// does anything X509_check_ca accepts.
bool Certificate::isCertificationAuthority() const {
    return isUnmarkedSelfIssued(impl_->x509()) || X509_check_ca(impl_->x509()) >= 1;
}

bool Certificate::isEndEntity() const {
    return !isCertificationAuthority();
}

namespace {
bool selfSigned(X509* x509) {
    return (X509_get_extension_flags(x509) & EXFLAG_SS) != 0;
}
}  // namespace

bool Certificate::isRootAuthority() const {
    if (isUnmarkedSelfIssued(impl_->x509())) return true;
    return isCertificationAuthority() && selfSigned(impl_->x509());
}

// Issuing and intermediate authorities differ only in whether subordinate authorities are allowed;
// a self-signed authority is neither of them.
bool Certificate::isIssuingAuthority() const {
    return isCertificationAuthority() && !selfSigned(impl_->x509()) &&
           !allowsSubordinateAuthorities(impl_->x509());
}

bool Certificate::isIntermediateAuthority() const {
    return isCertificationAuthority() && !selfSigned(impl_->x509()) &&
           allowsSubordinateAuthorities(impl_->x509());
}

// Returns false, never throws, when the key cannot be converted or the signature does not verify.
// The verification errors are cleared from the queue.
bool Certificate::isSignedBy(const PublicKey& key) const {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> evpKey(key.toEvpKey(), EVP_PKEY_free);
    const bool verified = evpKey && X509_verify(impl_->x509(), evpKey.get()) == 1;
    ERR_clear_error();
    return verified;
}

bool Certificate::operator==(const Certificate& other) const {
    // Two certificates parsed separately are equal when their fingerprints match.
    return impl_ == other.impl_ || fingerprint() == other.fingerprint();
}

}  // namespace varn::signer
