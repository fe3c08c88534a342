/*
 * Builds X.509 certificates and RSA keys with OpenSSL for tests. issueCertificate turns a
 * CertificateSpec into a certificate in this order: version, serial, subject and issuer names,
 * validity, public key, extensions and subject alternative names, and finally a SHA-256 signature.
 * The signature uses the issuer's key, or the subject's own key when there is no issuer.
 * TestAuthority wraps a self-signed CA that issues further certificates, and toDer, toPem and
 * privateKeyPem serialize the results. OpenSSL failures are turned into runtime_error through
 * fail.
 */
#include "zentrak/testing/TestCertificates.h"

#include <openssl/bn.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <stdexcept>

namespace zentrak::testing {

namespace {

// Adds only the oldest queued OpenSSL error to the context text, then clears the queue so later
// calls start clean. It never returns.
[[noreturn]] void fail(const std::string& what) {
    std::string text = what;
    if (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    throw std::runtime_error("test certificate: " + text);
}

// Binds an OpenSSL free function as a stateless deleter, so each unique_ptr alias below releases
// its object with the matching free call and stores no function pointer.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using StringPtr = std::unique_ptr<ASN1_STRING, Deleter<ASN1_STRING, ASN1_STRING_free>>;
using GeneralNamePtr = std::unique_ptr<GENERAL_NAME, Deleter<GENERAL_NAME, GENERAL_NAME_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using IntegerPtr = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>>;
using ConfPtr = std::unique_ptr<CONF, Deleter<CONF, NCONF_free>>;

StringPtr makeString(int type, const std::string& bytes) {
    // The byte count is cast to int. A failed allocation or a failed copy throws.
    StringPtr s(ASN1_STRING_type_new(type));
    if (!s || !ASN1_STRING_set(s.get(), bytes.data(), static_cast<int>(bytes.size())))
        fail("ASN1_STRING_set");
    return s;
}

NamePtr makeName(const std::vector<NameEntry>& entries) {
    NamePtr name(X509_NAME_new());
    if (!name) fail("X509_NAME_new");
    for (const auto& entry : entries) {
        // The bytes are passed with entry.type as they are, so a value that is already encoded,
        // like one from NameEntry::bmp, keeps its encoding. Location -1 appends the entry, and set
        // 0 starts a new RDN.
        const auto* bytes = reinterpret_cast<const unsigned char*>(entry.value.data());
        if (!X509_NAME_add_entry_by_txt(name.get(), entry.field.c_str(), entry.type, bytes,
                                        static_cast<int>(entry.value.size()), -1, 0))
            fail("name entry " + entry.field);
    }
    return name;
}

void setTime(X509* x509, const CertTime& time, bool begin) {
    StringPtr value = makeString(time.type, time.text);
    // The set1 calls copy the time, so value is still freed when this function returns.
    const int ok = begin ? X509_set1_notBefore(x509, value.get()) : X509_set1_notAfter(x509, value.get());
    if (!ok) fail("validity time");
}

void setSerial(X509* x509, const std::vector<unsigned char>& serial) {
    // serial is read as a big-endian unsigned number, e.g. {0x10, 0x01} becomes 4097. It is then
    // converted to an ASN.1 INTEGER for the certificate.
    BignumPtr number(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
    if (!number) fail("BN_bin2bn");
    IntegerPtr integer(BN_to_ASN1_INTEGER(number.get(), nullptr));
    if (!integer || !X509_set_serialNumber(x509, integer.get())) fail("serial number");
}

GeneralNamePtr makeAltName(const AltName& alt) {
    GeneralNamePtr name(GENERAL_NAME_new());
    if (!name) fail("GENERAL_NAME_new");
    switch (alt.kind) {
        case AltName::Kind::Other: {
            // The flag 1 makes OBJ_txt2obj accept only dotted numeric OIDs, not short or long
            // names.
            ASN1_OBJECT* oid = OBJ_txt2obj(alt.other.oid.c_str(), 1);
            ASN1_TYPE* value = ASN1_TYPE_new();
            if (!oid || !value) fail("otherName " + alt.other.oid);
            // The released string is now owned by value, and set0_othername then hands oid and
            // value over to name.
            ASN1_TYPE_set(value, alt.other.type, makeString(alt.other.type, alt.other.value).release());
            if (!GENERAL_NAME_set0_othername(name.get(), oid, value)) fail("GENERAL_NAME_set0_othername");
            break;
        }
        case AltName::Kind::Email:
        case AltName::Kind::Dns: {
            // Email and DNS names share one path: both are IA5String text, and only the GEN_ tag
            // differs.
            const int type = alt.kind == AltName::Kind::Email ? GEN_EMAIL : GEN_DNS;
            GENERAL_NAME_set0_value(name.get(), type, makeString(V_ASN1_IA5STRING, alt.text).release());
            break;
        }
        case AltName::Kind::Ip: {
            ASN1_OCTET_STRING* address = a2i_IPADDRESS(alt.text.c_str());
            if (!address) fail("IP address " + alt.text);
            GENERAL_NAME_set0_value(name.get(), GEN_IPADD, address);
            break;
        }
    }
    return name;
}

void addAltNames(X509* x509, const std::vector<AltName>& altNames) {
    GeneralNamesPtr names(sk_GENERAL_NAME_new_null());
    if (!names) fail("sk_GENERAL_NAME_new_null");
    for (const auto& alt : altNames) {
        GeneralNamePtr name = makeAltName(alt);
        if (!sk_GENERAL_NAME_push(names.get(), name.get())) fail("sk_GENERAL_NAME_push");
        // The stack holds the pointer only after a successful push, so ownership is released
        // afterwards. If the push fails, name still frees it.
        name.release();
    }
    // add1 encodes a copy, so names is still freed here. X509V3_ADD_DEFAULT fails if a
    // subjectAltName is already present, so altNames cannot be combined with a subjectAltName
    // entry in extensions.
    if (!X509_add1_ext_i2d(x509, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT))
        fail("subjectAltName");
}

}  // namespace

KeyPtr generateRsaKey(int bits) {
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned int>(bits));
    if (!key) fail("EVP_RSA_gen");
    return KeyPtr(key, EVP_PKEY_free);
}

// Converts UTF-8 into BMPString bytes (big-endian UTF-16) and tags them V_ASN1_BMPSTRING, so
// makeName stores them without re-encoding. For example, "Zé" becomes 00 5A 00 E9.
NameEntry NameEntry::bmp(std::string field, const std::string& utf8) {
    ASN1_STRING* converted = nullptr;
    if (ASN1_mbstring_copy(&converted, reinterpret_cast<const unsigned char*>(utf8.data()),
                           static_cast<int>(utf8.size()), MBSTRING_UTF8, B_ASN1_BMPSTRING) < 0)
        fail("BMPString " + utf8);
    StringPtr owned(converted);
    std::string bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(converted)),
                      static_cast<size_t>(ASN1_STRING_length(converted)));
    return {std::move(field), std::move(bytes), V_ASN1_BMPSTRING};
}

CertTime CertTime::fromNow(long seconds) {
    // ASN1_TIME_adj shifts the current time by seconds and chooses UTCTime or GeneralizedTime
    // depending on the year. The type and text are both kept so that setTime can rebuild the same
    // string.
    StringPtr time(ASN1_TIME_adj(nullptr, std::time(nullptr), 0, seconds));
    if (!time) fail("ASN1_TIME_adj");
    return {ASN1_STRING_type(time.get()),
            std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time.get())),
                        static_cast<size_t>(ASN1_STRING_length(time.get())))};
}

AltName AltName::otherName(std::string oid, std::string value, int type) {
    AltName alt;
    alt.kind = Kind::Other;
    alt.other = {std::move(oid), std::move(value), type};
    return alt;
}

AltName AltName::email(std::string address) {
    AltName alt;
    alt.kind = Kind::Email;
    alt.text = std::move(address);
    return alt;
}

AltName AltName::dns(std::string name) {
    AltName alt;
    alt.kind = Kind::Dns;
    alt.text = std::move(name);
    return alt;
}

AltName AltName::ip(std::string address) {
    AltName alt;
    alt.kind = Kind::Ip;
    alt.text = std::move(address);
    return alt;
}

X509Ptr issueCertificate(const CertificateSpec& spec, EVP_PKEY* subjectKey, const X509* issuerCertificate,
                         EVP_PKEY* issuerKey) {
    // A subject key is always required. An issuer key is required only with an issuer certificate;
    // without one, the certificate is self-signed with subjectKey.
    if (!subjectKey) throw std::invalid_argument("test certificate: no subject key");
    if (issuerCertificate && !issuerKey) throw std::invalid_argument("test certificate: no issuer key");
    EVP_PKEY* signingKey = issuerCertificate ? issuerKey : subjectKey;

    X509Ptr x509(X509_new(), X509_free);
    if (!x509) fail("X509_new");
    X509* x = x509.get();
    // Only version 1 is treated specially; any other spec.version value gives a version 3
    // certificate.
    if (!X509_set_version(x, spec.version == 1 ? X509_VERSION_1 : X509_VERSION_3)) fail("X509_set_version");
    setSerial(x, spec.serial);

    NamePtr subject = makeName(spec.subject);
    if (!X509_set_subject_name(x, subject.get())) fail("X509_set_subject_name");
    // An explicit spec.issuer is used even when it differs from the subject of the issuer
    // certificate.
    if (!spec.issuer.empty()) {
        NamePtr issuer = makeName(spec.issuer);
        if (!X509_set_issuer_name(x, issuer.get())) fail("X509_set_issuer_name");
    } else {
        const X509_NAME* issuer =
            issuerCertificate ? X509_get_subject_name(issuerCertificate) : subject.get();
        if (!X509_set_issuer_name(x, issuer)) fail("X509_set_issuer_name");
    }
    setTime(x, spec.notBefore, true);
    setTime(x, spec.notAfter, false);
    if (!X509_set_pubkey(x, subjectKey)) fail("X509_set_pubkey");

    if (spec.version != 1) {
        // An empty configuration: some extensions (certificatePolicies) insist on having one.
        const ConfPtr conf(NCONF_new(nullptr));
        if (!conf) fail("NCONF_new");
        X509V3_CTX context;
        // The context points at the issuer certificate, or at the new certificate when it is
        // self-signed, so extensions such as authorityKeyIdentifier can be derived from it.
        // subjectKeyIdentifier=hash reads the public key, which is why the key is set before this
        // block.
        X509V3_set_ctx(&context, issuerCertificate ? const_cast<X509*>(issuerCertificate) : x, x, nullptr,
                       nullptr, 0);
        X509V3_set_nconf(&context, conf.get());
        for (const auto& extension : spec.extensions) {
            ExtensionPtr made(
                X509V3_EXT_nconf(conf.get(), &context, extension.name.c_str(), extension.value.c_str()));
            if (!made || !X509_add_ext(x, made.get(), -1)) fail(extension.name + "=" + extension.value);
        }
        if (!spec.altNames.empty()) addAltNames(x, spec.altNames);
    } else if (!spec.extensions.empty() || !spec.altNames.empty()) {
        // Version 1 certificates cannot carry extensions, so requested ones are rejected rather
        // than dropped.
        throw std::invalid_argument("test certificate: a version 1 certificate has no extensions");
    }

    // X509_sign returns the signature size, so only zero or a negative value means failure.
    if (X509_sign(x, signingKey, EVP_sha256()) <= 0) fail("X509_sign");
    return x509;
}

std::vector<unsigned char> toDer(const X509* certificate) {
    // The first call, with no output buffer, only measures the size. The second call writes into
    // der and advances out.
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0) fail("i2d_X509");
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* out = der.data();
    i2d_X509(certificate, &out);
    return der;
}

namespace {
// Copies the contents of the memory BIO. The data pointer stays owned by the BIO, which the
// caller's BioPtr frees.
std::string drain(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(length));
}
}  // namespace

std::string toPem(const X509* certificate) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_X509(bio.get(), certificate)) fail("PEM_write_bio_X509");
    return drain(bio.get());
}

std::string privateKeyPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase are given, so the key is written unencrypted.
    if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
        fail("PEM_write_bio_PrivateKey");
    return drain(bio.get());
}

TestAuthority::TestAuthority(const std::string& commonName, int keyBits) : key_(generateRsaKey(keyBits)) {
    CertificateSpec spec;
    spec.subject = {{"C", "BR", V_ASN1_PRINTABLESTRING}, {"O", "Zentrak Testes"}, {"CN", commonName}};
    // Ten years ahead: 3600 × 24 × 365 × 10 = 315,360,000 seconds.
    spec.notAfter = CertTime::fromNow(3600L * 24 * 365 * 10);
    spec.extensions = {{"basicConstraints", "critical,CA:TRUE"},
                       {"keyUsage", "critical,keyCertSign,cRLSign"},
                       {"subjectKeyIdentifier", "hash"}};
    // Called without an issuer, so the CA is self-signed with key_.
    certificate_ = issueCertificate(spec, key_.get());
}

X509Ptr TestAuthority::issue(const CertificateSpec& spec, EVP_PKEY* subjectKey) const {
    // The issuer name comes from this authority's subject unless spec sets one, and the signature
    // is made with the authority's key.
    return issueCertificate(spec, subjectKey, certificate_.get(), key_.get());
}

}  // namespace zentrak::testing
