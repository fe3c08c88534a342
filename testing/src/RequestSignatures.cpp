/*
 * Test helpers for signed requests. They provide base64 through OpenSSL, PEM export of a public
 * key, and SHA-256 signing and verifying. They also build a canonical text of a JSON object, which
 * bearer tokens sign. Finally they create and check envelopes that pair `contentData` with a
 * base64 `signature` over that exact string.
 */
#include "zentrak/testing/RequestSignatures.h"

#include <json/json.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "FakeServiceSupport.h"

namespace zentrak::testing {

namespace {

// Concatenates member values in byte order of their names, with no separators. For example,
// {"b":2,"a":"x","c":true} gives "x" + "2" + "c" = "x2c". A null value adds nothing; any
// non-object value makes the whole text fail.
bool appendCanonical(const Json::Value& value, std::string& out) {
    if (value.isNull()) return true;
    if (!value.isObject()) return false;
    auto names = value.getMemberNames();
    // Compares names as unsigned bytes, so names with bytes of 0x80 or above sort after every
    // ASCII name.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });
    for (const auto& name : names) {
        const Json::Value& member = value[name];
        switch (member.type()) {
            case Json::nullValue:
                break;
            case Json::stringValue:
                out += member.asString();
                break;
            case Json::booleanValue:
                // A true member contributes its name rather than a value; a false member
                // contributes nothing.
                if (member.asBool()) out += name;
                break;
            case Json::intValue:
                out += std::to_string(member.asInt64());
                break;
            case Json::uintValue:
                // Unsigned values above the int64 maximum fail the text rather than being printed.
                if (!member.isInt64()) return false;
                out += std::to_string(member.asInt64());
                break;
            case Json::realValue:
                if (!member.isInt64() && !(member.asDouble() > -9.3e18 && member.asDouble() < 9.3e18))
                    return false;
                // Reals are truncated toward zero, so 2.9 gives "2" and -2.9 gives "-2".
                out += std::to_string(static_cast<long long>(member.asDouble()));
                break;
            case Json::arrayValue:
                // Each element recurses as a whole value, so an array may hold only nulls and
                // objects. A string or number element fails the text.
                for (const auto& element : member) {
                    if (!appendCanonical(element, out)) return false;
                }
                break;
            case Json::objectValue:
                if (!appendCanonical(member, out)) return false;
                break;
        }
    }
    return true;
}

}  // namespace

std::string base64Encode(const std::string& bytes) {
    // EVP_EncodeBlock writes 4 characters per started 3 bytes plus a terminating NUL. For 5 bytes
    // that is 4*((5+2)/3) = 8, plus 1 for the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The returned length excludes the NUL, which drops it.
    out.resize(static_cast<size_t>(length));
    return out;
}

std::optional<std::string> base64Decode(const std::string& text) {
    std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> context(EVP_ENCODE_CTX_new(),
                                                                            EVP_ENCODE_CTX_free);
    // Decoding never produces more bytes than the input has characters, so this buffer is large
    // enough.
    std::string out(text.size() + 3, '\0');
    int length = 0;
    int last = 0;
    EVP_DecodeInit(context.get());
    // A negative result from either step means the text is not valid base64, which is reported as
    // nullopt instead of partial bytes.
    if (EVP_DecodeUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                         reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size())) < 0 ||
        EVP_DecodeFinal(context.get(), reinterpret_cast<unsigned char*>(out.data()) + length, &last) < 0) {
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(length + last));
    return out;
}

std::string publicKeyPem(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1)
        throw std::runtime_error("PEM_write_bio_PUBKEY failed");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // BIO_get_mem_data points into the BIO's buffer, so the text is copied before `bio` frees it.
    return std::string(data, static_cast<size_t>(length));
}

std::string signSha256(EVP_PKEY* key, const std::string& data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    // The first EVP_DigestSign call, with a null buffer, only reports an upper bound on the
    // signature size.
    if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1) {
        throw std::runtime_error("EVP_DigestSign failed");
    }
    std::string signature(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
        throw std::runtime_error("EVP_DigestSign failed");
    }
    // The second call sets `length` to the actual size, which can be below the bound.
    signature.resize(length);
    return signature;
}

// Returns false for an unreadable PEM key as well as for a wrong signature; it does not throw.
bool verifySha256(const std::string& publicKeyPem, const std::string& data, const std::string& signature) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                            data.size()) == 1;
}

std::optional<std::string> canonicalText(const std::string& json) {
    const auto value = fake::parseJson(json);
    std::string out;
    // If the parsed value is null, the canonical text is empty rather than missing.
    if (!value || !appendCanonical(*value, out)) return std::nullopt;
    return out;
}

std::optional<std::string> verifiedEnvelopeContent(const std::string& body, const std::string& publicKeyPem) {
    const auto envelope = fake::parseJson(body);
    if (!envelope || !envelope->isObject() || !(*envelope)["contentData"].isString() ||
        !(*envelope)["signature"].isString()) {
        return std::nullopt;
    }
    const std::string content = (*envelope)["contentData"].asString();
    const auto signature = base64Decode((*envelope)["signature"].asString());
    // The signature is checked against `contentData` exactly as received, not against a
    // re-serialised form.
    if (!signature || !verifySha256(publicKeyPem, content, *signature)) return std::nullopt;
    return content;
}

bool requestTokenValid(const std::string& authorization, const std::string& body,
                       const std::string& publicKeyPem) {
    static const std::string bearer = "Bearer ";
    // Case-sensitive prefix check. Shorter or empty headers compare unequal and are rejected.
    if (authorization.compare(0, bearer.size(), bearer) != 0) return false;
    const auto signature = base64Decode(authorization.substr(bearer.size()));
    const auto canonical = canonicalText(body);
    // The token signs the canonical text, not the body bytes, so member order and whitespace in
    // the body do not affect validity.
    return signature && canonical && verifySha256(publicKeyPem, *canonical, *signature);
}

std::string makeEnvelope(const std::string& content, EVP_PKEY* key) {
    Json::Value envelope;
    envelope["contentData"] = content;
    // Produces what `verifiedEnvelopeContent` accepts when checked with the matching public key.
    envelope["signature"] = base64Encode(signSha256(key, content));
    Json::StreamWriterBuilder writer;
    return Json::writeString(writer, envelope);
}

}  // namespace zentrak::testing
