#pragma once
// Certificates and RSA keys made at test time with OpenSSL: chosen names (any ASN.1 string type,
// BMPString included), serial numbers, UTCTime or GeneralizedTime validity, extensions and subject
// alternative names (ICP-Brasil otherName values, e-mail, DNS, IP), self-signed or signed by a CA key.
#include <openssl/asn1.h>
#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

namespace zentrak::testing {

using KeyPtr = std::shared_ptr<EVP_PKEY>;
using X509Ptr = std::shared_ptr<X509>;

// A new RSA key with exponent 65537. Small sizes (1024, 512) keep tests fast.
KeyPtr generateRsaKey(int bits = 2048);

// One entry of a name. `field` is a short name ("CN", "O", ...) or a dotted OID; `value` holds the
// string's bytes exactly as stored under the ASN.1 string type `type` (V_ASN1_UTF8STRING,
// V_ASN1_PRINTABLESTRING, V_ASN1_BMPSTRING ...).
struct NameEntry {
    std::string field;
    std::string value;
    int type = V_ASN1_UTF8STRING;

    // A BMPString entry: the UTF-8 text stored as UTF-16 big-endian bytes.
    static NameEntry bmp(std::string field, const std::string& utf8);
};

// A validity time as stored: the ASN.1 type (V_ASN1_UTCTIME or V_ASN1_GENERALIZEDTIME) and its text,
// which is not checked, so malformed forms can be written too.
struct CertTime {
    int type = V_ASN1_UTCTIME;
    std::string text;

    static CertTime utc(std::string text) { return {V_ASN1_UTCTIME, std::move(text)}; }
    static CertTime generalized(std::string text) { return {V_ASN1_GENERALIZEDTIME, std::move(text)}; }
    // Now plus the given seconds, in the form X.509 asks for (UTCTime up to 2049).
    static CertTime fromNow(long seconds);
};

// An extension in OpenSSL's configuration form, for example {"basicConstraints",
// "critical,CA:TRUE,pathlen:0"},
// {"keyUsage", "digitalSignature,nonRepudiation"}, {"certificatePolicies", "2.16.76.1.2.1.1"},
// {"extendedKeyUsage", "clientAuth"}, {"subjectKeyIdentifier", "hash"}, {"authorityKeyIdentifier", "keyid"}.
struct Extension {
    std::string name;
    std::string value;
};

// An otherName of the subjectAltName: type OID and value bytes under an ASN.1 string type
// (ICP-Brasil values are V_ASN1_OCTET_STRING or V_ASN1_PRINTABLESTRING).
struct OtherName {
    std::string oid;
    std::string value;
    int type = V_ASN1_OCTET_STRING;
};

// One subjectAltName entry, in the order given.
struct AltName {
    enum class Kind { Other, Email, Dns, Ip } kind = Kind::Other;
    OtherName other;
    std::string text;  // e-mail, DNS name or IP address text

    static AltName otherName(std::string oid, std::string value, int type = V_ASN1_OCTET_STRING);
    static AltName email(std::string address);
    static AltName dns(std::string name);
    static AltName ip(std::string address);
};

struct CertificateSpec {
    std::vector<NameEntry> subject;
    // Empty: the issuing certificate's subject, or the subject itself when self-signed.
    std::vector<NameEntry> issuer;
    // Big-endian magnitude bytes; the DER encoding adds the sign byte where the top bit is set.
    std::vector<unsigned char> serial = {0x01};
    CertTime notBefore = CertTime::fromNow(-3600);
    CertTime notAfter = CertTime::fromNow(3600L * 24 * 365);
    // 1 or 3; a version 1 certificate carries no extensions.
    int version = 3;
    std::vector<Extension> extensions;
    std::vector<AltName> altNames;  // one subjectAltName extension when not empty
};

// Issues a certificate for `subjectKey`. Without an issuer it is self-signed with `subjectKey`;
// otherwise it is signed by `issuerKey` under `issuerCertificate`'s name. SHA-256 signatures.
X509Ptr issueCertificate(const CertificateSpec& spec, EVP_PKEY* subjectKey,
                         const X509* issuerCertificate = nullptr, EVP_PKEY* issuerKey = nullptr);

std::vector<unsigned char> toDer(const X509* certificate);
std::string toPem(const X509* certificate);
// The private key as unencrypted PKCS#8 PEM.
std::string privateKeyPem(EVP_PKEY* key);

// A self-signed root (CA:TRUE, keyCertSign and cRLSign) that issues certificates.
class TestAuthority {
public:
    explicit TestAuthority(const std::string& commonName = "Zentrak Test CA", int keyBits = 2048);

    const KeyPtr& key() const { return key_; }
    const X509Ptr& certificate() const { return certificate_; }

    X509Ptr issue(const CertificateSpec& spec, EVP_PKEY* subjectKey) const;

private:
    KeyPtr key_;
    X509Ptr certificate_;
};

}  // namespace zentrak::testing
