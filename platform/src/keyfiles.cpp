/*
 * Provides the key-store primitives on top of OpenSSL. These are hex file names for key names,
 * folder paths, RSA generation, PEM writing and reading, mapping CNG hash names to digests, PKCS#1
 * v1.5 signing and decryption, and process-unique handle numbers. Keys travel as EvpKey shared
 * pointers owning an EVP_PKEY, while the operations borrow a raw EVP_PKEY* and never take
 * ownership.
 */
#include "keyfiles.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <atomic>
#include <stdexcept>

#include "hex.h"
#include "platform/locations.h"
#include "platform/text.h"

namespace platform::keys {

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using ContextPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Only a is upper-cased, so b must already be upper-case ASCII. "sha256" matches "SHA256", but
// "sha256" would never match a lower-case b.
bool equalsIgnoringCase(std::u16string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t c = a[i];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        if (c != static_cast<char16_t>(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> encodedName(std::u16string_view name) {
    if (name.empty()) return std::nullopt;
    std::string utf8;
    try {
        utf8 = utf16ToUtf8(name);
    } catch (const std::range_error&) {
        return std::nullopt;
    }
    // The limit applies to UTF-8 bytes before the hex form doubles them, so 100 bytes become a
    // 200-character file name. "ab" becomes "6162".
    if (utf8.size() > kMaxNameBytes) return std::nullopt;
    return lowerHex(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
}

std::string cngFolder() {
    return locationPath(Location::Keys) + "/cng";
}
std::string capiFolder() {
    return locationPath(Location::Keys) + "/capi";
}

EvpKey generateRsa(unsigned bits) {
    // Returns a null EvpKey when generation fails.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
    return EvpKey(key, EVP_PKEY_free);
}

std::string pkcs8Pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
    // Any failure, including a failed write, is reported as bad_alloc. The PEM is written without
    // a cipher or password.
    if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw std::bad_alloc();
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // The text is copied out of the memory BIO before the BIO is freed at scope end.
    return std::string(data, static_cast<size_t>(length));
}

EvpKey readRsaPem(const std::string& text) {
    // A read-only BIO over text's own bytes, which must stay alive until the key is parsed.
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
    if (!bio) return nullptr;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    if (!key) return nullptr;
    // A parsed key of any other type is freed here, so callers only ever see RSA keys or null.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return EvpKey(key, EVP_PKEY_free);
}

size_t modulusBytes(EVP_PKEY* key) {
    return static_cast<size_t>(EVP_PKEY_get_size(key));
}

const EVP_MD* digestOfCngName(std::u16string_view name) {
    if (equalsIgnoringCase(name, "SHA1")) return EVP_sha1();
    if (equalsIgnoringCase(name, "SHA256")) return EVP_sha256();
    if (equalsIgnoringCase(name, "SHA384")) return EVP_sha384();
    if (equalsIgnoringCase(name, "SHA512")) return EVP_sha512();
    if (equalsIgnoringCase(name, "MD5")) return EVP_md5();
    return nullptr;
}

// Both sign and decrypt run two passes: the first asks for the output size and the second fills
// the buffer, which is then shrunk to the length actually written.
std::optional<std::vector<BYTE>> signPkcs1(EVP_PKEY* key, const EVP_MD* md, const BYTE* data, size_t length) {
    ContextPtr context(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
        return std::nullopt;
    }
    // A null md leaves the digest unset, so data is padded and signed as given, with no DigestInfo
    // added.
    if (md && EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1) return std::nullopt;
    size_t size = 0;
    if (EVP_PKEY_sign(context.get(), nullptr, &size, data, length) != 1) return std::nullopt;
    std::vector<BYTE> signature(size);
    if (EVP_PKEY_sign(context.get(), signature.data(), &size, data, length) != 1) return std::nullopt;
    signature.resize(size);
    return signature;
}

std::optional<std::vector<BYTE>> decryptPkcs1(EVP_PKEY* key, const BYTE* data, size_t length) {
    ContextPtr context(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
        return std::nullopt;
    }
    size_t size = 0;
    if (EVP_PKEY_decrypt(context.get(), nullptr, &size, data, length) != 1) return std::nullopt;
    std::vector<BYTE> plain(size);
    if (EVP_PKEY_decrypt(context.get(), plain.data(), &size, data, length) != 1) return std::nullopt;
    // Decrypted text is usually shorter than the size from the first pass, which is why the buffer
    // is resized.
    plain.resize(size);
    return plain;
}

ULONG_PTR newHandle() {
    // Atomic, so concurrent callers get distinct values. Each call takes the current value and
    // advances it by 4.
    static std::atomic<ULONG_PTR> next{0x10000};
    return next.fetch_add(4);
}

}  // namespace platform::keys
