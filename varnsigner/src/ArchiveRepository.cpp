/*
 * Keeps one PKCS#12 archive, or a key generated in memory, behind a state that each operation
 * checks before it acts. The state starts at NoKey. A key given to the constructor, or made by
 * generateKeyPair, moves it to KeyGenerated. A stream read by the constructor moves it to
 * NotOpened, and login then moves it to Opened. A certificate added with the matching key moves it
 * to KeyAndCertificate. save moves it back to Opened. Clones share one ArchiveRepositoryImpl, so a
 * change made through any copy is seen by all of them. OpenSSL failures become ArchiveException
 * through raiseOpenSslError, and each public method rethrows that as its own exception type.
 */
#include "varn/signer/ArchiveRepository.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <istream>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "varn/signer/Exceptions.h"
#include "varn/signer/Fingerprint.h"
#include "varn/signer/StdStreamAdapter.h"
#include "varn/signer/Text.h"

namespace varn::signer {
namespace {

// One deleter overloaded for each owned OpenSSL type, so Owned<T> picks the matching free
// function; the stack overload frees every certificate in the stack as well as the stack itself.
struct Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// OpenSSL's text for the next code of its error queue (or the fallback), then " (function)". The
// rest of the queue is dropped so that it cannot surface in a later failure.
[[noreturn]] void raiseOpenSslError(const std::string& function, const std::string& fallback) {
    std::string text;
    // Only the oldest queued code gives the text, since it is usually the first cause; a zero code
    // means nothing was queued, and the fallback is used instead.
    if (const unsigned long code = ERR_get_error()) {
        char buffer[256] = {};
        ERR_error_string_n(code, buffer, sizeof buffer);
        text = buffer;
    }
    ERR_clear_error();
    if (text.empty()) text = fallback;
    // For example, a failed parse with an empty queue and no fallback given reads "Unknown error
    // (PKCS12_parse)".
    if (!function.empty()) text += " (" + function + ")";
    throw ArchiveException(text);
}

// Throws only when the condition is true; the fallback shows when OpenSSL queued no error code.
void raiseOnOpenSslFailure(bool condition, const std::string& function,
                           const std::string& fallback = "Unknown error") {
    if (condition) raiseOpenSslError(function, fallback);
}

// The narrow form of a password, wiped when it goes out of scope.
class NarrowSecret {
public:
    // toNarrow raises std::range_error for a character it cannot convert, so a bad password fails
    // here before OpenSSL sees it.
    explicit NarrowSecret(const std::u16string& wide) : text_(toNarrow(wide)) {}
    // The bytes are overwritten in place before std::string releases its buffer.
    ~NarrowSecret() { OPENSSL_cleanse(text_.data(), text_.size()); }
    NarrowSecret(const NarrowSecret&) = delete;
    NarrowSecret& operator=(const NarrowSecret&) = delete;
    const char* c_str() const { return text_.c_str(); }

private:
    std::string text_;
};

// A certificate is chosen when any role it has matches a set bit. For example, scope 0x41 chooses
// root authorities through 0x40 and end entities through 0x01, because 0x01 falls inside 0x0F.
bool selects(std::uint32_t scope, const Certificate& certificate) {
    return ((scope & 0x40) && certificate.isRootAuthority()) ||
           ((scope & 0x20) && certificate.isIntermediateAuthority()) ||
           ((scope & 0x10) && certificate.isIssuingAuthority()) ||
           ((scope & 0x0F) && certificate.isEndEntity());
}

// Null for a handle that is not an ArchiveKey and for a non-RSA key such as EC; RSA-PSS keys are
// accepted. The pointer is borrowed from the handle's shared key, so it lives as long as the
// handle.
EVP_PKEY* rsaKeyOf(const Repository::Key& handle) {
    const auto* archiveKey = dynamic_cast<const ArchiveRepository::ArchiveKey*>(handle.get());
    EVP_PKEY* key = archiveKey ? archiveKey->evpKey().get() : nullptr;
    if (key && (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA || EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA_PSS))
        return key;
    return nullptr;
}

}  // namespace

// privateKey is shared with every ArchiveKey handed out, so those handles stay usable after the
// repository drops or replaces its key. authorities may stay null until the first authority is
// added.
class ArchiveRepository::ArchiveRepositoryImpl {
public:
    Owned<PKCS12> pkcs12;
    ArchiveState state = ArchiveState::NoKey;
    std::shared_ptr<EVP_PKEY> privateKey;
    Owned<X509> certificate;
    Owned<STACK_OF(X509)> authorities;
};

ArchiveRepository::ArchiveRepository() : impl_(std::make_shared<ArchiveRepositoryImpl>()) {}

// KeyGenerated lets addCertificate and enumerate work, but privateKey refuses the key until a
// matching certificate is added.
ArchiveRepository::ArchiveRepository(std::shared_ptr<EVP_PKEY> privateKey) : ArchiveRepository() {
    impl_->privateKey = std::move(privateKey);
    impl_->state = ArchiveState::KeyGenerated;
}

// The archive is only decoded here; it stays encrypted until login. The whole DER archive is read
// through the stream BIO.
ArchiveRepository::ArchiveRepository(std::istream& pkcs12) : ArchiveRepository() {
    try {
        // Clearing first makes the reported text belong to this call, not to an earlier leftover
        // error.
        ERR_clear_error();
        std::shared_ptr<BIO> bio = newStdStreamBio(&pkcs12, nullptr);
        raiseOnOpenSslFailure(!bio, "BIO_new", "Memory allocation failure");
        impl_->pkcs12.reset(d2i_PKCS12_bio(bio.get(), nullptr));
        raiseOnOpenSslFailure(!impl_->pkcs12, "d2i_PKCS12_bio");
        impl_->state = ArchiveState::NotOpened;
    } catch (const ArchiveException& e) {
        throw RepositoryAccessException(e.what());
    }
}

ArchiveRepository::~ArchiveRepository() = default;

// Copies the impl_ pointer, so a login or a save through the clone changes the original too.
std::shared_ptr<Repository> ArchiveRepository::clone() const {
    return std::make_shared<ArchiveRepository>(*this);
}

ArchiveState ArchiveRepository::state() const {
    return impl_->state;
}

// Acts only in NotOpened; in any other state, including after a successful login, it returns
// quietly. A wrong password leaves the state NotOpened, so login can be tried again.
void ArchiveRepository::login(const std::u16string& password) {
    if (impl_->state != ArchiveState::NotOpened) return;
    try {
        const NarrowSecret narrow(password);
        ERR_clear_error();
        EVP_PKEY* key = nullptr;
        X509* certificate = nullptr;
        STACK_OF(X509)* authorities = nullptr;
        raiseOnOpenSslFailure(
            PKCS12_parse(impl_->pkcs12.get(), narrow.c_str(), &key, &certificate, &authorities) != 1,
            "PKCS12_parse");
        // PKCS12_parse hands over ownership of all three outputs. The certificate and authorities
        // may be null when the archive holds none.
        impl_->privateKey.reset(key, EVP_PKEY_free);
        impl_->certificate.reset(certificate);
        impl_->authorities.reset(authorities);
        impl_->state = ArchiveState::Opened;
    } catch (const ArchiveException& e) {
        throw RepositoryAccessException(e.what());
    }
}

// A certificate whose public key equals the held key's public key replaces the held certificate.
// An authority is appended to the authorities stack. Any other certificate returns false. Every
// std::exception, including the BaseException for a missing key, leaves as
// CertificateAdditionException.
bool ArchiveRepository::addCertificate(const Certificate& certificate) {
    ArchiveRepositoryImpl& impl = *impl_;
    try {
        if (impl.state == ArchiveState::NotOpened || impl.state == ArchiveState::NoKey || !impl.privateKey)
            throw BaseException("Cannot extract public key. It lacks a public key.");
        if (PublicKey(impl.privateKey.get()) == certificate.publicKey()) {
            impl.certificate.reset(certificate.duplicateX509());
            impl.state = ArchiveState::KeyAndCertificate;
            return true;
        }
        if (!certificate.isCertificationAuthority()) return false;
        ERR_clear_error();
        // The stack is created on first need, since a generated key or a parsed archive may have
        // none.
        if (!impl.authorities) impl.authorities.reset(sk_X509_new_null());
        raiseOnOpenSslFailure(!impl.authorities, "sk_X509_push", "Memory allocation failure");
        Owned<X509> copy(certificate.duplicateX509());
        raiseOnOpenSslFailure(!copy || !sk_X509_push(impl.authorities.get(), copy.get()), "sk_X509_push",
                              "Memory allocation failure");
        // The stack now owns the copy. If the push had failed, the throw above would have let
        // Owned free it.
        copy.release();
        return true;
    } catch (const std::exception& e) {
        throw CertificateAdditionException(e.what());
    }
}

// Requires Opened, KeyGenerated or KeyAndCertificate. The held certificate is offered only for bit
// 0x01, before any authority; the other bits of 0x0F do not select it. Then each authority that
// selects() accepts is offered in stack order, stopping on Then::Stop.
void ArchiveRepository::enumerate(std::uint32_t scope, const Visitor& visitor) {
    const ArchiveRepositoryImpl& impl = *impl_;
    try {
        if (impl.state != ArchiveState::Opened && impl.state != ArchiveState::KeyGenerated &&
            impl.state != ArchiveState::KeyAndCertificate)
            throw BaseException("PKCS#12's Content is empty or user was not logged in");
        if ((scope & 0x01) && impl.state != ArchiveState::KeyGenerated && impl.certificate) {
            // Certificate duplicates the X509, so the visitor keeps a copy that does not depend on
            // the archive.
            if (visitor(Certificate(impl.certificate.get())) == Then::Stop) return;
        }
        if (!impl.authorities) return;
        // The visitor may add authorities: walk the stack as it stands now.
        const int count = sk_X509_num(impl.authorities.get());
        for (int i = 0; i < count; ++i) {
            const Certificate authority(sk_X509_value(impl.authorities.get(), i));
            if (selects(scope, authority) && visitor(authority) == Then::Stop) return;
        }
    } catch (const std::exception& e) {
        throw CertificateSearchingException(e.what());
    }
}

// The name is ignored. Everything held is dropped before generation, so a failure leaves an empty
// repository in NoKey, not the previous archive. The public exponent is RSA_F4 (65537).
KeyPair ArchiveRepository::generateKeyPair(const std::u16string&, std::uint32_t bits) {
    ArchiveRepositoryImpl& impl = *impl_;
    try {
        impl.pkcs12.reset();
        impl.privateKey.reset();
        impl.certificate.reset();
        impl.authorities.reset();
        impl.state = ArchiveState::NoKey;

        ERR_clear_error();
        Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        raiseOnOpenSslFailure(!context, "RSA_new");
        Owned<BIGNUM> exponent(BN_new());
        raiseOnOpenSslFailure(!exponent, "BN_new");
        raiseOnOpenSslFailure(BN_set_word(exponent.get(), RSA_F4) != 1, "BN_set_word");
        // Sizes above INT_MAX are refused before the cast, which could otherwise turn them
        // negative.
        raiseOnOpenSslFailure(
            bits > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
                EVP_PKEY_keygen_init(context.get()) != 1 ||
                EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), static_cast<int>(bits)) != 1 ||
                EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) != 1,
            "RSA_generate_key_ex");
        EVP_PKEY* generated = nullptr;
        raiseOnOpenSslFailure(EVP_PKEY_generate(context.get(), &generated) != 1 || !generated,
                              "RSA_generate_key_ex");
        // The same key object goes to the repository and to the returned ArchiveKey.
        std::shared_ptr<EVP_PKEY> key(generated, EVP_PKEY_free);

        impl.privateKey = key;
        impl.state = ArchiveState::KeyGenerated;
        return KeyPair{PublicKey(key.get()), std::make_shared<ArchiveKey>(key)};
    } catch (const ArchiveException& e) {
        throw KeyPairGenerationException(e.what());
    }
}

// NotOpened, NoKey and KeyGenerated each refuse with their own message. Otherwise the key is
// handed out only when the held certificate's fingerprint equals the requested certificate's
// fingerprint; an opened archive without a certificate always fails here.
Repository::Key ArchiveRepository::privateKey(const Certificate& certificate) {
    const ArchiveRepositoryImpl& impl = *impl_;
    switch (impl.state) {
        case ArchiveState::NotOpened:
            throw SignatureException("Not logged");
        case ArchiveState::NoKey:
            throw SignatureException("There isn't any private key");
        case ArchiveState::KeyGenerated:
            throw SignatureException("Certificate not present");
        default:
            break;
    }
    if (!impl.certificate || !impl.privateKey ||
        fingerprintOf(impl.certificate.get()) != certificate.fingerprint())
        throw SignatureException("Certificate not match in this archive");
    return std::make_shared<ArchiveKey>(impl.privateKey);
}

// The hash is an already computed digest. Without a hash name, it is padded as it stands. With a
// name, OpenSSL wraps it in the DigestInfo of that digest. The name is read by OBJ_txt2nid, so a
// short or long OpenSSL name or a dotted OID is accepted, e.g. "SHA256". Only ArchiveException is
// rewrapped: the std::range_error and the "Hash algorithm not found" SignatureException leave as
// thrown.
Repository::Bytes ArchiveRepository::signHashWithKey(const std::string& hashName, const Bytes& hash,
                                                     const Key& key) {
    try {
        ERR_clear_error();
        EVP_PKEY* rsa = rsaKeyOf(key);
        raiseOnOpenSslFailure(!rsa, "EVP_PKEY_get1_RSA", "Cannot get RSA key from private key");
        if (hash.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
            throw std::range_error("The digest is too long");
        // Sized to the key's modulus, e.g. 256 bytes for a 2048-bit key; a PKCS#1 RSA signature
        // fills it, and the named branch still trims it to the reported length.
        Bytes signature(static_cast<size_t>(EVP_PKEY_get_size(rsa)));
        size_t length = signature.size();

        Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_pkey(nullptr, rsa, nullptr));
        if (hashName.empty()) {
            // The bytes as they are, in PKCS#1 type 1 padding (no DigestInfo).
            raiseOnOpenSslFailure(
                !context || EVP_PKEY_sign_init(context.get()) != 1 ||
                    EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
                    EVP_PKEY_sign(context.get(), signature.data(), &length, hash.data(), hash.size()) != 1,
                "RSA_private_encrypt");
            return signature;
        }

        const int nid = OBJ_txt2nid(hashName.c_str());
        if (nid == NID_undef) throw SignatureException("Hash algorithm not found");
        const EVP_MD* digest = EVP_get_digestbynid(nid);
        // Queues an OpenSSL error so that the message below carries OpenSSL's text, not the
        // generic fallback.
        if (!digest) ERR_raise(ERR_LIB_RSA, RSA_R_UNKNOWN_ALGORITHM_TYPE);
        raiseOnOpenSslFailure(
            !digest || !context || EVP_PKEY_sign_init(context.get()) != 1 ||
                EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
                EVP_PKEY_CTX_set_signature_md(context.get(), digest) != 1 ||
                EVP_PKEY_sign(context.get(), signature.data(), &length, hash.data(), hash.size()) != 1,
            "RSA_sign");
        signature.resize(length);
        return signature;
    } catch (const ArchiveException& e) {
        throw SignatureException(e.what());
    }
}

// Decrypts with the context's default padding for the key, which for RSA is PKCS#1 v1.5. The first
// call, with no output buffer, gives the largest possible length. The second call writes the plain
// text and the real length, which is usually shorter.
Repository::Bytes ArchiveRepository::decryptWithKey(const Bytes& data, const Key& key) {
    try {
        ERR_clear_error();
        const auto* archiveKey = dynamic_cast<const ArchiveKey*>(key.get());
        EVP_PKEY* evpKey = archiveKey ? archiveKey->evpKey().get() : nullptr;
        Owned<EVP_PKEY_CTX> context(evpKey ? EVP_PKEY_CTX_new(evpKey, nullptr) : nullptr);
        raiseOnOpenSslFailure(!context, "EVP_PKEY_CTX_new");
        raiseOnOpenSslFailure(EVP_PKEY_decrypt_init(context.get()) < 1, "EVP_PKEY_decrypt_init");
        size_t length = 0;
        raiseOnOpenSslFailure(EVP_PKEY_decrypt(context.get(), nullptr, &length, data.data(), data.size()) < 1,
                              "EVP_PKEY_decrypt");
        Bytes plain(length);
        raiseOnOpenSslFailure(
            EVP_PKEY_decrypt(context.get(), plain.data(), &length, data.data(), data.size()) < 1,
            "EVP_PKEY_decrypt");
        plain.resize(length);
        return plain;
    } catch (const ArchiveException& e) {
        throw DecryptionException(e.what());
    }
}

// Requires Opened or KeyAndCertificate, with both a certificate and a key. The subject's common
// name becomes the friendly name. The zero arguments leave the encryption algorithms, iteration
// counts and key type to OpenSSL's defaults.
void ArchiveRepository::save(const std::u16string& password, std::ostream& output) {
    ArchiveRepositoryImpl& impl = *impl_;
    if ((impl.state != ArchiveState::Opened && impl.state != ArchiveState::KeyAndCertificate) ||
        !impl.certificate || !impl.privateKey)
        throw SerializationException("Cannot save. It lacks either certificate, private key or CA.");
    try {
        const NarrowSecret narrow(password);
        const std::string friendlyName = Certificate(impl.certificate.get()).commonName();
        ERR_clear_error();
        Owned<PKCS12> archive(PKCS12_create(narrow.c_str(), friendlyName.c_str(), impl.privateKey.get(),
                                            impl.certificate.get(), impl.authorities.get(), 0, 0, 0, 0, 0));
        raiseOnOpenSslFailure(!archive, "PKCS12_create", "Cannot create PKCS#12");
        // The new archive replaces the held one before it is written. If writing to the stream
        // then fails, the repository already holds the new archive, and its state is already
        // Opened.
        impl.pkcs12 = std::move(archive);
        impl.state = ArchiveState::Opened;

        std::shared_ptr<BIO> bio = newStdStreamBio(nullptr, &output);
        raiseOnOpenSslFailure(!bio, "BIO_new", "Memory allocation failure");
        raiseOnOpenSslFailure(i2d_PKCS12_bio(bio.get(), impl.pkcs12.get()) != 1, "i2d_PKCS12_bio",
                              "Cannot write PKCS#12");
    } catch (const ArchiveException& e) {
        throw SerializationException(e.what());
    }
}

}  // namespace varn::signer
