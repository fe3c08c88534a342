/*
 * Converts bytes to and from Base64, computes digests chosen by their OpenSSL name, and sets up
 * OpenSSL once per process. initCryptoLibrary is guarded by a once flag, so any caller may invoke
 * it, and digestByName calls it before looking up a digest. decodeBase64 and encodeBase64 do not
 * use OpenSSL and share one 64-character alphabet, the standard one with '+' and '/'.
 */
#include "varn/signer/Encoding.h"

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <boost/archive/iterators/dataflow_exception.hpp>
#include <cctype>
#include <memory>
#include <mutex>

#include "varn/signer/Exceptions.h"

namespace varn::signer {

namespace {

// Index i of this alphabet is the value base64Value returns for that character, so encoding and
// decoding agree.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

void initCryptoLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        OPENSSL_load_builtin_modules();
    });
}

// Each '=' anywhere in the text is decoded as 'A' (value 0) and then removes one byte from the
// end. Whitespace is skipped, and any other character outside the alphabet throws. Example: "TQ=="
// gives 19, 16, 0, 0, which is the bytes 4D 00 00, trimmed by 2 to the single byte 4D.
std::vector<unsigned char> decodeBase64(std::string text) {
    const auto padding = static_cast<std::size_t>(std::count(text.begin(), text.end(), '='));
    std::replace(text.begin(), text.end(), '=', 'A');

    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    unsigned int bits = 0;
    int bitCount = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isspace(c)) continue;
        const int value = base64Value(c);
        if (value < 0) {
            throw boost::archive::iterators::dataflow_exception(
                boost::archive::iterators::dataflow_exception::invalid_base64_character);
        }
        // After each extraction bitCount is below 8, so only the low 14 bits of bits are ever
        // read, and bits shifted out of the unsigned int have no effect on the output.
        bits = (bits << 6) | static_cast<unsigned int>(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.push_back(static_cast<unsigned char>((bits >> bitCount) & 0xFF));
        }
    }
    // min keeps the resize from wrapping when there are more '=' than decoded bytes.
    bytes.resize(bytes.size() - std::min(padding, bytes.size()));
    return bytes;
}

std::string encodeBase64(std::vector<unsigned char> bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned int group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        text += kAlphabet[(group >> 6) & 0x3F];
        text += kAlphabet[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two leftover bytes become two or three characters plus padding. For example, the
        // single byte 4D gives group 4D0000, indices 19 and 16, and so "TQ==".
        const unsigned int group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        text += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        text += '=';
    }
    return text;
}

std::vector<unsigned char> digestByName(const void* data, std::size_t length, const std::string& name) {
    initCryptoLibrary();
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context) throw SignatureException("Cannot start digest process (EVP_DigestInit)");

    // An empty name selects the null digest, whose output is empty; Repository::signDataWithKey
    // relies on that to sign the data itself.
    const EVP_MD* digest = name.empty() ? EVP_md_null() : EVP_get_digestbyname(name.c_str());
    if (digest == nullptr) throw SignatureException("Invalid option for hash");

    if (EVP_DigestInit(context.get(), digest) != 1) {
        throw SignatureException("Cannot start digest process (EVP_DigestInit)");
    }
    // Zero-length input skips the update, and finalising still yields the digest of empty input.
    if (length > 0 && EVP_DigestUpdate(context.get(), data, length) != 1) {
        throw SignatureException("Cannot digest data (EVP_DigestUpdate)");
    }
    unsigned char buffer[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal(context.get(), buffer, &size) != 1) {
        throw SignatureException("Cannot finalize digest (EVP_DigestFinal)");
    }
    return std::vector<unsigned char>(buffer, buffer + size);
}

}  // namespace varn::signer
