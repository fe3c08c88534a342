/*
 * Implements key queries as a list of criteria that must all hold. Each finder either compares one
 * attribute of a key reference directly or, through BytesFinder, compares a byte form of that
 * attribute with the searched bytes. findKeyReferences runs a query over the identity's key
 * references and keys the matches by their position, which findKeyReferenceByName uses to return
 * the first match.
 */
#include "zentrak/provider/Query.h"

#include <exception>

#include "varn/signer/SerialNumber.h"
#include "zentrak/model/Zentrak.h"

namespace zentrak::model {

void Query::add(std::unique_ptr<Criteria> criteria) {
    criteria_.push_back(std::move(criteria));
}

// An empty query matches every key reference.
bool Query::matches(const KeyReference& keyReference) const {
    for (const auto& criteria : criteria_) {
        if (!criteria->match(keyReference)) return false;
    }
    return true;
}

BytesFinder::BytesFinder(const void* data, size_t length)
    : searched_(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + length) {}

// Requires exact byte equality; when reading the value throws a std::exception, the key simply
// does not match.
bool BytesFinder::match(const KeyReference& keyReference) const {
    try {
        return valueOf(keyReference) == searched_;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<unsigned char> CertificateFinder::valueOf(const KeyReference& keyReference) const {
    return keyReference.Certificate.encoded();
}

std::vector<unsigned char> IDFinder::valueOf(const KeyReference& keyReference) const {
    return std::vector<unsigned char>(keyReference.KeyID.begin(), keyReference.KeyID.end());
}

std::vector<unsigned char> IssuerFinder::valueOf(const KeyReference& keyReference) const {
    return keyReference.Certificate.issuer().encoded();
}

std::vector<unsigned char> SubjectFinder::valueOf(const KeyReference& keyReference) const {
    return keyReference.Certificate.subject().encoded();
}

// Compared as the DER encoding of the serial number, so the searched bytes must be in that form
// too.
std::vector<unsigned char> SerialNumberFinder::valueOf(const KeyReference& keyReference) const {
    return varn::signer::serialNumberToDer(keyReference.Certificate.serialNumber());
}

// The modulus and exponent bytes are compared as stored, leading zero bytes included.
std::vector<unsigned char> KeyModulusFinder::valueOf(const KeyReference& keyReference) const {
    return keyReference.Certificate.publicKey().modulus;
}

std::vector<unsigned char> KeyExponentFinder::valueOf(const KeyReference& keyReference) const {
    return keyReference.Certificate.publicKey().exponent;
}

bool KeyNameFinder::match(const KeyReference& keyReference) const {
    return keyReference.KeyName == keyName_;
}

bool KeyTypeFinder::match(const KeyReference& keyReference) const {
    return keyReference.Certificate.keyAlgorithm() == keyType_;
}

bool LabelFinder::match(const KeyReference& keyReference) const {
    try {
        return keyReference.label() == label_;
    } catch (const std::exception&) {
        return false;
    }
}

// The map is ordered by position, so begin() is the match that comes earliest in keyReferences
// order.
std::map<size_t, KeyReference*> findKeyReferences(Zentrak& zentrak, const Query& query) {
    std::map<size_t, KeyReference*> found;
    const std::vector<KeyReference*> keyReferences = zentrak.keyReferences();
    for (size_t position = 0; position < keyReferences.size(); ++position) {
        if (query.matches(*keyReferences[position])) found.emplace(position, keyReferences[position]);
    }
    return found;
}

// Returns the match at the lowest position, or null when no key has exactly this name.
KeyReference* findKeyReferenceByName(Zentrak& zentrak, const std::u16string& keyName) {
    Query query;
    query.add(std::make_unique<KeyNameFinder>(keyName));
    const auto found = findKeyReferences(zentrak, query);
    return found.empty() ? nullptr : found.begin()->second;
}

}  // namespace zentrak::model
