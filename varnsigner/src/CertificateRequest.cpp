/*
 * Builds a PKCS#10 certificate request around a freshly generated key pair whose private key stays
 * in the Repository. The request gets its subject (or a default subject), an optional
 * subjectAltName extension made from AlternativeName entries, and a fixed critical key usage. Its
 * to-be-signed part is then encoded, signed by the repository with SHA-256, and the signature
 * attached. Every OpenSSL failure goes through fail, which clears the error queue and throws
 * KeyPairGenerationException. OpenSSL objects are held in Owned pointers and released only once a
 * call has taken them over; the default subject organization is shared, mutex-guarded state.
 */
#include "varn/signer/CertificateRequest.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "EmailPattern.h"
#include "platform/forksafe.h"
#include "varn/signer/Exceptions.h"
#include "varn/signer/Repository.h"

namespace varn::signer {
namespace {

// One deleter for each OpenSSL type used here, chosen by overload, so Owned<T> frees each with its
// matching function; the extension stack frees its elements too.
struct Free {
    void operator()(X509_REQ* p) const { X509_REQ_free(p); }
    void operator()(X509_NAME* p) const { X509_NAME_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(STACK_OF(X509_EXTENSION) * p) const {
        sk_X509_EXTENSION_pop_free(p, X509_EXTENSION_free);
    }
    void operator()(GENERAL_NAME* p) const { GENERAL_NAME_free(p); }
    void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
    void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
    void operator()(ASN1_STRING* p) const { ASN1_STRING_free(p); }
    void operator()(ASN1_TYPE* p) const { ASN1_TYPE_free(p); }
    void operator()(X509_ALGOR* p) const { X509_ALGOR_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// Clearing the error queue first keeps OpenSSL's queued errors from outliving the exception.
[[noreturn]] void fail(const std::string& detail) {
    ERR_clear_error();
    throw KeyPairGenerationException(detail);
}

struct DefaultOrganization {
    platform::ForkSafeMutex mutex;
    std::string value = "varnolt.com.br";
};

// Function-local static, built on first use; readers and the setter both take its mutex.
DefaultOrganization& defaultOrganization() {
    static DefaultOrganization organization;
    return organization;
}

// "a==b=c" gives a, b, c: adjacent separators count as one.
std::vector<std::string> splitAtEquals(const std::string& text) {
    // Starts with one empty part, so a leading separator gives an empty first part and a trailing
    // one an empty last part: "x=" gives x and an empty string.
    std::vector<std::string> parts(1);
    bool previousWasSeparator = false;
    for (char c : text) {
        if (c == '=') {
            if (!previousWasSeparator) parts.emplace_back();
            previousWasSeparator = true;
        } else {
            parts.back() += c;
            previousWasSeparator = false;
        }
    }
    return parts;
}

void addEntry(X509_NAME* name, int nid, const std::string& value, const std::string& failure) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
    // Location -1 appends, and set 0 makes each entry its own RDN; the value is passed as UTF-8.
    if (X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8, bytes, static_cast<int>(value.size()), -1, 0) !=
        1)
        fail(failure);
}

// Each entry under its attribute; a field OpenSSL does not know becomes an OU entry.
void addSubject(X509_NAME* name, const std::vector<SubjectEntry>& subject) {
    for (const SubjectEntry& entry : subject) {
        int nid = OBJ_txt2nid(entry.field.c_str());
        // OBJ_txt2nid takes short names, long names or dotted OIDs.
        if (nid == NID_undef || !OBJ_nid2obj(nid)) nid = NID_organizationalUnitName;
        addEntry(name, nid, entry.value, "Error adding X509_NAME entry " + entry.field);
    }
    // Lookups of unknown fields can leave errors on the queue; they are dropped once every entry
    // has been added.
    ERR_clear_error();
}

// Null when allocation or the copy fails; the caller turns that into its own error.
Owned<ASN1_STRING> ia5String(const std::string& value) {
    Owned<ASN1_STRING> text(ASN1_IA5STRING_new());
    if (!text || ASN1_STRING_set(text.get(), value.data(), static_cast<int>(value.size())) != 1)
        return nullptr;
    return text;
}

// The object of a dotted OID, registered in OpenSSL's table when it is not there yet. A registration
// that clashes with a name already taken leaves the OID usable, unregistered.
Owned<ASN1_OBJECT> objectOf(const std::string& text, const char* shortName, const char* longName,
                            bool numericOnly) {
    // numericOnly accepts only dotted text; otherwise a known short or long name is also resolved.
    Owned<ASN1_OBJECT> object(OBJ_txt2obj(text.c_str(), numericOnly ? 1 : 0));
    // Only OIDs with no NID yet are registered. The returned object was made before registration,
    // so it is used whatever OBJ_create does.
    if (object && OBJ_obj2nid(object.get()) == NID_undef) OBJ_create(text.c_str(), shortName, longName);
    ERR_clear_error();
    return object;
}

// Fills one general name; false when the entry is to be left out.
bool fillGeneralName(GENERAL_NAME* general, int kind, const AlternativeName& entry) {
    switch (kind) {
        case GEN_OTHERNAME: {
            if (entry.oid.empty()) return false;
            Owned<ASN1_OBJECT> type = objectOf(entry.oid, nullptr, nullptr, false);
            Owned<ASN1_STRING> text(ASN1_UTF8STRING_new());
            Owned<ASN1_TYPE> value(ASN1_TYPE_new());
            if (!type || !text || !value ||
                ASN1_STRING_set(text.get(), entry.value.data(), static_cast<int>(entry.value.size())) != 1)
                fail("Error creating X509_EXTENSION - otherName");
            // The value is always stored as a UTF8String, with the ASN1_TYPE taking over the
            // string.
            ASN1_TYPE_set(value.get(), V_ASN1_UTF8STRING, text.release());
            // The set0 call takes over type and value only on success, so they are released
            // afterwards; on failure the Owned pointers still free them.
            if (GENERAL_NAME_set0_othername(general, type.get(), value.get()) != 1)
                fail("Error creating X509_EXTENSION - otherName");
            type.release();
            value.release();
            return true;
        }
        case GEN_EMAIL:
        case GEN_DNS:
        case GEN_URI: {
            // Email, DNS and URI values are all stored as IA5String text.
            Owned<ASN1_STRING> text = ia5String(entry.value);
            if (!text) {
                fail(kind == GEN_EMAIL ? "Error creating X509_EXTENSION - rfc822Name"
                     : kind == GEN_DNS ? "Error creating X509_EXTENSION - dNSName"
                                       : "Error creating X509_EXTENSION - uniformResourceIdentifier");
            }
            GENERAL_NAME_set0_value(general, kind, text.release());
            return true;
        }
        case GEN_DIRNAME: {
            Owned<X509_NAME> name(X509_NAME_new());
            if (!name) fail("Error creating X509_EXTENSION - directoryName");
            for (const SubjectEntry& directoryEntry : entry.directoryEntries) {
                const int nid = OBJ_txt2nid(directoryEntry.field.c_str());
                if (nid == NID_undef) continue;  // an attribute OpenSSL does not know adds nothing
                addEntry(name.get(), nid, directoryEntry.value,
                         "Error creating X509_EXTENSION - directoryName");
            }
            GENERAL_NAME_set0_value(general, GEN_DIRNAME, name.release());
            return true;
        }
        case GEN_IPADD:
            // iPAddress entries are refused outright, aborting the whole request.
            fail("Error creating X509_EXTENSION - iPAddress selected");
        case GEN_RID: {
            // A registered ID is written in entry.oid as dotted OID, short name and long name
            // separated by '=', e.g. "1.2.3=sn=ln"; any other part count drops the entry.
            const std::vector<std::string> parts = splitAtEquals(entry.oid);
            if (parts.size() != 3) return false;
            Owned<ASN1_OBJECT> object = objectOf(parts[0], parts[1].c_str(), parts[2].c_str(), true);
            if (!object) fail("Error creating X509_EXTENSION");
            GENERAL_NAME_set0_value(general, GEN_RID, object.release());
            return true;
        }
        default:
            fail("Error creating X509_EXTENSION - default case");
    }
}

// Builds one subjectAltName extension from each usable entry. An entry is skipped, not fatal, when
// it targets another extension, uses x400Address or ediPartyName, gives an email that fails the
// pattern check, or is declined by fillGeneralName. With all entries skipped, the extension still
// holds an empty name list.
Owned<X509_EXTENSION> subjectAlternativeNames(const std::vector<AlternativeName>& entries) {
    Owned<GENERAL_NAMES> names(sk_GENERAL_NAME_new_null());
    if (!names) fail("Error creating X509_EXTENSION - Create GENERAL NAME");
    for (const AlternativeName& entry : entries) {
        // kind is the numeric GEN_ code as text; atoi yields 0, which is GEN_OTHERNAME, for
        // anything not a number.
        const int kind = std::atoi(entry.kind.c_str());
        if (OBJ_txt2nid(entry.extension.c_str()) != NID_subject_alt_name) continue;
        if (kind == GEN_X400 || kind == GEN_EDIPARTY) continue;
        if (kind == GEN_EMAIL && !entry.value.empty() && !matchesEmailPattern(entry.value)) continue;
        Owned<GENERAL_NAME> general(GENERAL_NAME_new());
        if (!general) fail("Error creating X509_EXTENSION");
        if (!fillGeneralName(general.get(), kind, entry)) continue;
        // The stack takes over the name only once the push succeeds, hence the release after it.
        if (!sk_GENERAL_NAME_push(names.get(), general.get())) fail("Error creating X509_EXTENSION");
        general.release();
    }
    Owned<X509_EXTENSION> extension(
        static_cast<X509_EXTENSION*>(X509V3_EXT_i2d(NID_subject_alt_name, 0, names.get())));
    if (!extension) fail("Error creating X509_EXTENSION");
    return extension;
}

Owned<X509_REQ> newRequest(const PublicKey& publicKey) {
    // The key from toEvpKey is owned here and freed when newRequest returns.
    Owned<EVP_PKEY> key(publicKey.toEvpKey());
    Owned<X509_REQ> request(X509_REQ_new());
    if (!request || !key || X509_REQ_set_pubkey(request.get(), key.get()) != 1)
        fail("Error creating X509_REQ object");
    return request;
}

// Key usage, the extensions, and the signature made by the repository with the pair's private key.
std::shared_ptr<X509_REQ> completeRequest(Repository& repository, Owned<X509_REQ> request,
                                          Owned<X509_EXTENSION> alternativeNames, const KeyPair& pair) {
    Owned<STACK_OF(X509_EXTENSION)> extensions(sk_X509_EXTENSION_new_null());
    if (!extensions) fail("Error creating X509_EXTENSION");
    // The alternative names, when given, come before key usage in the extension list.
    if (alternativeNames) {
        if (!sk_X509_EXTENSION_push(extensions.get(), alternativeNames.get()))
            fail("Error creating X509_EXTENSION");
        alternativeNames.release();
    }
    Owned<X509_EXTENSION> keyUsage(
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, "critical,digitalSignature,keyEncipherment"));
    if (!keyUsage || !sk_X509_EXTENSION_push(extensions.get(), keyUsage.get()))
        fail("Error creating X509_EXTENSION");
    keyUsage.release();
    // The extensions are written into the request as an attribute; the local stack and its
    // elements are freed when the function returns.
    if (X509_REQ_add_extensions(request.get(), extensions.get()) != 1) fail("Error creating X509_EXTENSION");

    // Re-encodes the to-be-signed part from the current fields, so the signed bytes include the
    // subject and extensions just set. The first call only measures, and the second writes and
    // must give the same length.
    const int length = i2d_re_X509_REQ_tbs(request.get(), nullptr);
    if (length < 1) fail("Error convert X509_REQ_INFO in DER format");
    Repository::Bytes information(static_cast<size_t>(length));
    unsigned char* out = information.data();
    if (i2d_re_X509_REQ_tbs(request.get(), &out) != length) fail("Error convert X509_REQ_INFO in DER format");

    Repository::Bytes signature;
    try {
        // Signing failures from the repository are reported as key pair generation failures, like
        // every other error here.
        signature = repository.signDataWithKey(information, pair.privateKey, "SHA256");
    } catch (const SignatureException& e) {
        throw KeyPairGenerationException(e.what());
    }

    Owned<ASN1_STRING> bits(ASN1_BIT_STRING_new());
    Owned<X509_ALGOR> algorithm(X509_ALGOR_new());
    // The algorithm identifier is the one OpenSSL pairs with SHA-256 signing, with its parameters
    // left absent.
    if (!bits || !algorithm ||
        ASN1_BIT_STRING_set(bits.get(), signature.data(), static_cast<int>(signature.size())) != 1 ||
        X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(EVP_MD_get_pkey_type(EVP_sha256())), V_ASN1_UNDEF,
                        nullptr) != 1 ||
        X509_REQ_set1_signature_algo(request.get(), algorithm.get()) != 1)
        fail("Error setting signature algorithm");
    // The low three flag bits hold the count of unused bits. Clearing them with the flag and then
    // setting the flag alone states zero unused bits, instead of letting OpenSSL trim trailing
    // zero bytes of the signature when encoding.
    bits->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;  // no bits left over in the last byte
    X509_REQ_set0_signature(request.get(), bits.release());
    // The caller receives the request with X509_REQ_free as its deleter.
    return std::shared_ptr<X509_REQ>(request.release(), X509_REQ_free);
}

}  // namespace

// Five fixed entries in C, ST, O, OU, CN order. The organization is read under lock at each call,
// so a later setDefaultSubjectOrganization affects only requests built afterwards.
std::vector<SubjectEntry> defaultSubject() {
    return {{"C", "", "BR"},
            {"ST", "", "Sao Paulo"},
            {"O", "", defaultSubjectOrganization()},
            {"OU", "", "Produtos"},
            {"CN", "", "Varnolt Lunaris Digital SA"}};
}

std::string defaultSubjectOrganization() {
    DefaultOrganization& organization = defaultOrganization();
    std::lock_guard<platform::ForkSafeMutex> lock(organization.mutex);
    return organization.value;
}

void setDefaultSubjectOrganization(std::string value) {
    DefaultOrganization& organization = defaultOrganization();
    std::lock_guard<platform::ForkSafeMutex> lock(organization.mutex);
    // Moved in under the lock; readers copy the value out, so no reference to it escapes the lock.
    organization.value = std::move(value);
}

std::shared_ptr<X509_REQ> Repository::buildCertificateRequest(
    const std::u16string& keyName, const std::vector<SubjectEntry>& subject,
    const std::vector<AlternativeName>& alternativeNames, std::uint32_t bits) {
    // The key pair is generated first; its public key goes into the request and its private key
    // signs it in completeRequest.
    const KeyPair pair = generateKeyPair(keyName, bits);
    Owned<X509_REQ> request = newRequest(pair.publicKey);
    // An empty subject list falls back to defaultSubject, and an empty alternative name list adds
    // no subjectAltName extension at all.
    addSubject(X509_REQ_get_subject_name(request.get()), subject.empty() ? defaultSubject() : subject);
    Owned<X509_EXTENSION> names;
    if (!alternativeNames.empty()) names = subjectAlternativeNames(alternativeNames);
    return completeRequest(*this, std::move(request), std::move(names), pair);
}

std::shared_ptr<X509_REQ> Repository::buildDefaultCertificateRequest(const std::u16string& keyName,
                                                                     std::uint32_t bits) {
    const KeyPair pair = generateKeyPair(keyName, bits);
    Owned<X509_REQ> request = newRequest(pair.publicKey);
    addSubject(X509_REQ_get_subject_name(request.get()), defaultSubject());
    // Same steps as buildCertificateRequest, with the default subject and no subjectAltName
    // extension.
    return completeRequest(*this, std::move(request), nullptr, pair);
}

}  // namespace varn::signer
