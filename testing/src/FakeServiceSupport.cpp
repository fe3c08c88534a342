/*
 * Wraps OpenSSL and JsonCpp calls that the fake services share: random bytes and hex codes,
 * one-line JSON writing and parsing into an optional, canned JSON responses, HTTP date strings
 * that move one second per revision, holder certificate specs, PEM public-key checks and RSA
 * signing of a precomputed hash. The functions keep no state between calls. randomHex builds on
 * randomBytes, and messageResponse builds on jsonResponse, which builds on writeJson. Failed
 * OpenSSL calls clear the thread's error queue before returning, so stale errors do not reach
 * later checks.
 */
#include "FakeServiceSupport.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <vector>

namespace zentrak::testing::fake {

std::vector<unsigned char> randomBytes(size_t count) {
    // The vector is zero-filled first. RAND_bytes takes an int length, so count is narrowed, and a
    // failure throws instead of returning the zero-filled bytes.
    std::vector<unsigned char> random(count);
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return random;
}

std::string randomHex(size_t bytes) {
    // The hex text has two characters per byte, so randomHex(16) gives 32 characters.
    return hexOf(randomBytes(bytes));
}

std::string writeJson(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, value);
}

std::optional<Json::Value> parseJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    // The error text is dropped, so any parse failure gives nullopt. A lone scalar such as "3"
    // also parses, which is why callers check isObject.
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return std::nullopt;
    return value;
}

CannedResponse jsonResponse(const Json::Value& value, int status) {
    return CannedResponse::json(writeJson(value), status);
}

CannedResponse messageResponse(int status, const std::string& text) {
    Json::Value body(Json::objectValue);
    body["message"] = text;
    return jsonResponse(body, status);
}

std::string httpDate(long revision) {
    // The revision is added as seconds, so revisions 1 and 2 give dates one second apart and each
    // new revision gives a distinct string.
    const std::time_t time = 1765670400 + revision;  // 14 Dec 2025 00:00:00 GMT
    std::tm parts{};
    gmtime_r(&time, &parts);
    // The names come from fixed tables instead of a locale-dependent formatter, so the text keeps
    // the English HTTP form.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    // This builds text of the form "Sun, 06 Nov 1994 08:49:37 GMT", with zero-padded day, hour,
    // minute and second.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday],
                  parts.tm_mday, months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                  parts.tm_sec);
    return text;
}

CertificateSpec holderCertificateSpec(const std::string& holderName, const std::string& identityCode) {
    CertificateSpec spec;
    spec.subject = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"CN", holderName + ":" + identityCode}};
    // The serial is eight random bytes and may begin with a zero byte. Callers that need a
    // non-zero serial adjust the first byte themselves.
    spec.serial = randomBytes(8);
    spec.extensions = {{"basicConstraints", "critical,CA:FALSE"},
                       {"keyUsage", "critical,digitalSignature,nonRepudiation"},
                       {"extendedKeyUsage", "clientAuth,emailProtection"}};
    return spec;
}

bool validPublicKey(const std::string& pem) {
    // The BIO reads straight from pem's buffer, and the unique_ptrs free the BIO and any parsed
    // key on return.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    // A failed PEM read leaves errors queued, so they are cleared whatever the result.
    ERR_clear_error();
    return key != nullptr;
}

std::optional<std::string> signHash(EVP_PKEY* key, const std::string& algorithm, const std::string& hash) {
    // An empty name, or a name OpenSSL does not know, leaves digest null. The hash bytes are then
    // padded and signed as they stand, without a DigestInfo.
    const EVP_MD* digest = algorithm.empty() ? nullptr : EVP_get_digestbyname(algorithm.c_str());
    // With a digest, the hash must be exactly the digest size. For example, SHA256 needs 32 bytes,
    // and a 31-byte hash returns nullopt before any key work.
    if (digest && hash.size() != static_cast<size_t>(EVP_MD_get_size(digest))) return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key, nullptr),
                                                                        EVP_PKEY_CTX_free);
    const auto* data = reinterpret_cast<const unsigned char*>(hash.data());
    size_t length = 0;
    if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        (digest && EVP_PKEY_CTX_set_signature_md(context.get(), digest) != 1) ||
        EVP_PKEY_sign(context.get(), nullptr, &length, data, hash.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    std::string signature(length, '\0');
    if (EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                      hash.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // The second call writes the real length back into length, so the buffer is trimmed to it.
    signature.resize(length);
    return signature;
}

}  // namespace zentrak::testing::fake
