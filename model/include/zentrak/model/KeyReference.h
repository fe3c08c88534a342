#pragma once
// One remote signing key of a key group, with its certificate and a local identifier that stays the
// same across loads of the identity file and refreshes from the services.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "varn/signer/Certificate.h"

namespace Json {
class Value;
}
namespace pugi {
class xml_node;
}

namespace zentrak::model {

class KeyGroup;
class SignatureStrategy;
class Zentrak;

// 20 bytes; all zero means that none is assigned yet.
using KeyId = std::array<uint8_t, 20>;

class KeyReference {
public:
    KeyReference(KeyGroup* owner, varn::signer::Certificate certificate, SignatureStrategy* strategy);

    // The key's name at its service; for wallet keys the certificate's serial number, ";" and its issuer.
    std::u16string KeyName;
    std::u16string FriendlyName;
    varn::signer::Certificate Certificate;
    KeyId KeyID{};
    KeyGroup* owner;                 // the Device or Wallet that holds it
    Zentrak* ptrZentrak_ = nullptr;  // set by the setOwner operations
    SignatureStrategy* strategy;

    // Gives an all-zero KeyID a new random value.
    void ensureKeyId();

    // How the provider describes the key.
    // The certificate's key algorithm: u"RSA", u"ECDSA", u"DSA" or empty.
    std::u16string keyType() const;
    // The subject's common name + " emitido por " + the issuer's common name (empty without one).
    // A subject without a common name raises varn::signer::BaseException("Name Entry Not Found").
    std::string label() const;
    // Bytes of the RSA modulus, the length of every signature the key makes. Raises the certificate
    // library's error for a key that is not RSA.
    uint32_t keyLength() const;

    // A service answer's key: "base64" (white space removed) and "keyName"; the friendly name is the
    // certificate subject's display name; the KeyID stays all zero.
    static KeyReference fromJson(const Json::Value& value, KeyGroup* owner, SignatureStrategy* strategy);
    // A KeyReference element. Without a KeyID element the key gets a new one and flag is set.
    static KeyReference fromXml(const pugi::xml_node& element, KeyGroup* owner, SignatureStrategy* strategy,
                                bool& flag);
    static void toXml(const KeyReference& keyReference, pugi::xml_node element);
};

bool isZeroKeyId(const KeyId& keyId);
// A new random KeyID.
KeyId newKeyId();
// 40 lower-case hexadecimal digits, byte 0 first.
std::u16string keyIdToHex(const KeyId& keyId);
// Read leniently: pairs of digits in either case; a pair that is not hexadecimal reads as far as its
// first digit goes; missing bytes stay zero.
KeyId keyIdFromHex(const std::u16string& text);

// KeyName -> KeyID of the references that have one; the first of a name wins.
std::unordered_map<std::u16string, KeyId> keyIdsByName(const std::vector<KeyReference*>& references);
// Gives every reference whose KeyName is in the map the mapped KeyID.
void restoreKeyIds(const std::vector<KeyReference*>& references,
                   const std::unordered_map<std::u16string, KeyId>& keyIds);

}  // namespace zentrak::model
