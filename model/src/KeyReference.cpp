/*
 * Builds and stores KeyReference records: a certificate with a key name, a friendly name and a
 * KeyID. Records are read from the service's JSON or the stored XML and written back to XML with
 * the KeyID as lowercase hex. An all-zero KeyID counts as unassigned, and ensureKeyId fills it
 * with bytes from a Mersenne Twister seeded by nextSeed. keyIdsByName and restoreKeyIds carry
 * KeyIDs across a rebuilt set of references by matching KeyName.
 */
#include "zentrak/model/KeyReference.h"

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>

#include "XmlText.h"
#include "platform/forksafe.h"
#include "varn/signer/Encoding.h"
#include "zentrak/model/Text.h"

namespace zentrak::model {

namespace {

// The seed of a new KeyID: the monotonic counter in nanoseconds, low 32 bits. A reading that is not
// after the previous seed (a coarse clock) takes the next value, so two keys never share a seed.
uint32_t nextSeed() {
    static platform::ForkSafeMutex mutex;
    static bool seeded = false;
    static uint32_t last = 0;
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Keeps only the low 32 bits of the nanosecond count; the comparison below works on those bits
    // alone.
    uint32_t seed = static_cast<uint32_t>(static_cast<uint64_t>(nanoseconds.count()));
    std::lock_guard<platform::ForkSafeMutex> lock(mutex);
    // The signed difference copes with wraparound. With last at 0xFFFFFFF0, a reading of 5 gives
    // 21 as int32 and is accepted. A reading equal to last gives 0 and becomes last + 1.
    if (seeded && static_cast<int32_t>(seed - last) <= 0) seed = last + 1;
    last = seed;
    seeded = true;
    return seed;
}

// Returns -1 for anything that is not a hex digit, in either letter case.
int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

KeyReference::KeyReference(KeyGroup* owner, varn::signer::Certificate certificate,
                           SignatureStrategy* strategy)
    : Certificate(std::move(certificate)), owner(owner), strategy(strategy) {}

bool isZeroKeyId(const KeyId& keyId) {
    for (uint8_t byte : keyId)
        if (byte != 0) return false;
    return true;
}

KeyId newKeyId() {
    std::mt19937 generator(nextSeed());
    KeyId keyId{};
    // Each of the ten outputs gives its two low bytes, low byte first, filling bytes 0 to 19; the
    // upper 16 bits are dropped. For example, output 0x1234ABCD writes CD then AB.
    for (size_t k = 0; k < 10; ++k) {
        const uint32_t output = generator();
        keyId[2 * k] = static_cast<uint8_t>(output & 0xFF);
        keyId[2 * k + 1] = static_cast<uint8_t>((output >> 8) & 0xFF);
    }
    return keyId;
}

void KeyReference::ensureKeyId() {
    if (isZeroKeyId(KeyID)) KeyID = newKeyId();
}

std::u16string KeyReference::keyType() const {
    return toWide(Certificate.keyAlgorithm());
}

std::string KeyReference::label() const {
    return Certificate.commonName() + " emitido por " + Certificate.issuer().valueOf("CN");
}

uint32_t KeyReference::keyLength() const {
    return static_cast<uint32_t>(Certificate.publicKey().modulus.size());
}

std::u16string keyIdToHex(const KeyId& keyId) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string text;
    text.reserve(2 * keyId.size());
    for (uint8_t byte : keyId) {
        // Writes the high nibble first, so byte 0xA5 becomes "a5".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

// Reads pairs from left to right, up to the KeyId size. An odd trailing character is ignored, and
// bytes with no text stay zero. An invalid high digit gives 0; a valid high digit with an invalid
// low one gives the high digit alone, so "7g" becomes 0x07 and "g7" becomes 0x00.
KeyId keyIdFromHex(const std::u16string& text) {
    KeyId keyId{};
    const size_t pairs = text.size() / 2;
    for (size_t i = 0; i < pairs && i < keyId.size(); ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        int value = 0;
        if (high >= 0) value = low >= 0 ? high * 16 + low : high;
        keyId[i] = static_cast<uint8_t>(value & 0xFF);
    }
    return keyId;
}

std::unordered_map<std::u16string, KeyId> keyIdsByName(const std::vector<KeyReference*>& references) {
    std::unordered_map<std::u16string, KeyId> keyIds;
    for (const KeyReference* reference : references)
        if (!isZeroKeyId(reference->KeyID)) keyIds.emplace(reference->KeyName, reference->KeyID);
    return keyIds;
}

void restoreKeyIds(const std::vector<KeyReference*>& references,
                   const std::unordered_map<std::u16string, KeyId>& keyIds) {
    for (KeyReference* reference : references) {
        const auto found = keyIds.find(reference->KeyName);
        // A reference whose name is not in the map keeps its current KeyID, which may be zero.
        if (found != keyIds.end()) reference->KeyID = found->second;
    }
}

KeyReference KeyReference::fromJson(const Json::Value& value, KeyGroup* owner, SignatureStrategy* strategy) {
    std::string base64 = value["base64"].asString();
    // Removes every whitespace character before decoding, so line-wrapped Base64 text is accepted.
    base64.erase(std::remove_if(base64.begin(), base64.end(), isBlank), base64.end());
    KeyReference reference(owner, varn::signer::Certificate(base64), strategy);
    reference.KeyName = toWide(value["keyName"].asString());
    reference.FriendlyName = toWide(reference.Certificate.detail()->subjectName);
    return reference;
}

KeyReference KeyReference::fromXml(const pugi::xml_node& element, KeyGroup* owner,
                                   SignatureStrategy* strategy, bool& flag) {
    KeyReference reference(owner, varn::signer::Certificate(element.child("Certificate").text().get()),
                           strategy);
    reference.KeyName = xml::childText(element, "KeyName");
    reference.FriendlyName = xml::childText(element, "FriendlyName");
    // A stored KeyID is read as hex. A missing one is generated, and flag is set; flag is only
    // ever set to true here, never cleared, so one flag can be shared across many elements.
    if (const pugi::xml_node keyId = element.child("KeyID")) {
        reference.KeyID = keyIdFromHex(xml::wide(keyId.text().get()));
    } else {
        reference.ensureKeyId();
        flag = true;
    }
    return reference;
}

void KeyReference::toXml(const KeyReference& keyReference, pugi::xml_node element) {
    xml::appendText(element, "KeyName", keyReference.KeyName);
    xml::appendText(element, "FriendlyName", keyReference.FriendlyName);
    element.append_child("Certificate")
        .text()
        .set(varn::signer::encodeBase64(keyReference.Certificate.encoded()).c_str());
    // The KeyID goes out as hex for fromXml to read back through keyIdFromHex.
    xml::appendText(element, "KeyID", keyIdToHex(keyReference.KeyID));
}

}  // namespace zentrak::model
