/*
 * Describes the PKCS#11 attributes of the token's certificate and private-key objects as a table
 * of rows. Each row gives a type, its standard name, the classes it applies to and a function
 * computing the value from the object's key reference. findAttribute finds the row by type, serves
 * checks it against the object's class, and copyAttributeValue writes the computed bytes into the
 * caller's template entry. Fixed rows answer the same flag for every object they serve.
 */
#include "pkcs11/Attributes.h"

#include <algorithm>
#include <cstring>

#include "varn/signer/SerialNumber.h"
#include "zentrak/model/KeyReference.h"

namespace zentrak::provider::pkcs11 {

namespace {

using Bytes = std::vector<unsigned char>;

Bytes ulongValue(CK_ULONG value) {
    // The value is the sizeof(CK_ULONG) native bytes of the number in host order, the layout
    // PKCS#11 uses for ulong attributes.
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

Bytes boolValue(bool value) {
    return Bytes{static_cast<unsigned char>(value ? CK_TRUE : CK_FALSE)};
}

// One function per flag value lets rows whose answer never changes share a plain function pointer.
template <bool Value>
Bytes fixed(const TokenObject&) {
    return boolValue(Value);
}

const varn::signer::Certificate& certificateOf(const TokenObject& object) {
    return object.keyReference->Certificate;
}

// findAttribute returns the first row with a matching type, so each type must appear only once.
// CKA_PRIVATE is true only for private-key objects, and CKA_SIGN and CKA_SIGN_RECOVER are always
// true while decrypt, unwrap and derive are always false.
const AttributeRow kRows[] = {
    {CKA_CLASS, "CKA_CLASS", ServedFor::Both, [](const TokenObject& o) { return ulongValue(o.objectClass); }},
    {CKA_TOKEN, "CKA_TOKEN", ServedFor::Both, fixed<true>},
    {CKA_PRIVATE, "CKA_PRIVATE", ServedFor::Both,
     [](const TokenObject& o) { return boolValue(o.objectClass == CKO_PRIVATE_KEY); }},
    {CKA_LABEL, "CKA_LABEL", ServedFor::Both,
     [](const TokenObject& o) {
         // The label bytes are copied as stored, with no terminating null, since PKCS#11 strings
         // carry none.
         const std::string label = o.keyReference->label();
         return Bytes(label.begin(), label.end());
     }},
    {CKA_VALUE, "CKA_VALUE", ServedFor::Certificate,
     [](const TokenObject& o) { return certificateOf(o).encoded(); }},
    {CKA_CERTIFICATE_TYPE, "CKA_CERTIFICATE_TYPE", ServedFor::Certificate,
     [](const TokenObject&) { return ulongValue(CKC_X_509); }},
    {CKA_ISSUER, "CKA_ISSUER", ServedFor::Certificate,
     [](const TokenObject& o) { return certificateOf(o).issuer().encoded(); }},
    {CKA_SERIAL_NUMBER, "CKA_SERIAL_NUMBER", ServedFor::Certificate,
     [](const TokenObject& o) { return varn::signer::serialNumberToDer(certificateOf(o).serialNumber()); }},
    {CKA_TRUSTED, "CKA_TRUSTED", ServedFor::Certificate, fixed<false>},
    {CKA_KEY_TYPE, "CKA_KEY_TYPE", ServedFor::PrivateKey,
     [](const TokenObject& o) { return ulongValue(keyTypeOf(o.keyReference->keyType())); }},
    {CKA_SUBJECT, "CKA_SUBJECT", ServedFor::Both,
     [](const TokenObject& o) { return certificateOf(o).subject().encoded(); }},
    {CKA_ID, "CKA_ID", ServedFor::Both,
     [](const TokenObject& o) { return Bytes(o.keyReference->KeyID.begin(), o.keyReference->KeyID.end()); }},
    {CKA_SENSITIVE, "CKA_SENSITIVE", ServedFor::PrivateKey, fixed<true>},
    {CKA_DECRYPT, "CKA_DECRYPT", ServedFor::PrivateKey, fixed<false>},
    {CKA_UNWRAP, "CKA_UNWRAP", ServedFor::PrivateKey, fixed<false>},
    {CKA_SIGN, "CKA_SIGN", ServedFor::PrivateKey, fixed<true>},
    {CKA_SIGN_RECOVER, "CKA_SIGN_RECOVER", ServedFor::PrivateKey, fixed<true>},
    {CKA_DERIVE, "CKA_DERIVE", ServedFor::PrivateKey, fixed<false>},
    {CKA_MODULUS, "CKA_MODULUS", ServedFor::PrivateKey,
     [](const TokenObject& o) { return certificateOf(o).publicKey().modulus; }},
    {CKA_PUBLIC_EXPONENT, "CKA_PUBLIC_EXPONENT", ServedFor::PrivateKey,
     [](const TokenObject& o) { return certificateOf(o).publicKey().exponent; }},
    {CKA_EXTRACTABLE, "CKA_EXTRACTABLE", ServedFor::PrivateKey, fixed<false>},
    {CKA_LOCAL, "CKA_LOCAL", ServedFor::PrivateKey, fixed<false>},
    {CKA_NEVER_EXTRACTABLE, "CKA_NEVER_EXTRACTABLE", ServedFor::PrivateKey, fixed<true>},
    {CKA_ALWAYS_SENSITIVE, "CKA_ALWAYS_SENSITIVE", ServedFor::PrivateKey, fixed<true>},
    {CKA_MODIFIABLE, "CKA_MODIFIABLE", ServedFor::Both, fixed<false>},
};

}  // namespace

// Certificate and PrivateKey rows match only their own class; an object of any other class is
// served Both rows alone.
bool serves(ServedFor servedFor, CK_OBJECT_CLASS objectClass) {
    switch (servedFor) {
        case ServedFor::Both:
            return true;
        case ServedFor::Certificate:
            return objectClass == CKO_CERTIFICATE;
        case ServedFor::PrivateKey:
            return objectClass == CKO_PRIVATE_KEY;
    }
    // Reached only for a value outside the three enumerators.
    return false;
}

const AttributeRow* findAttribute(CK_ATTRIBUTE_TYPE type) {
    const auto row = std::find_if(std::begin(kRows), std::end(kRows),
                                  [type](const AttributeRow& candidate) { return candidate.type == type; });
    // Types absent from the table, including the private RSA parts, give null.
    return row == std::end(kRows) ? nullptr : row;
}

bool isSensitiveAttribute(CK_ATTRIBUTE_TYPE type) {
    // Relies on CKA_PRIVATE_EXPONENT through CKA_COEFFICIENT being consecutive codes: the private
    // exponent, both primes, both prime exponents and the coefficient.
    return type >= CKA_PRIVATE_EXPONENT && type <= CKA_COEFFICIENT;
}

CK_RV copyAttributeValue(CK_ATTRIBUTE& attribute, CK_OBJECT_CLASS objectClass, ServedFor servedFor,
                         const std::vector<unsigned char>& value) {
    // The class check comes first, so an attribute the class does not carry reports unavailable
    // even in a length query.
    if (!serves(servedFor, objectClass)) {
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    // A null pValue is a length query: the size is reported and nothing is written.
    if (!attribute.pValue) {
        attribute.ulValueLen = value.size();
        return CKR_OK;
    }
    // With ulValueLen 10 and a 12-byte value, nothing is copied and the length becomes
    // CK_UNAVAILABLE_INFORMATION.
    if (attribute.ulValueLen < value.size()) {
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(value.begin(), value.end(), static_cast<unsigned char*>(attribute.pValue));
    attribute.ulValueLen = value.size();
    return CKR_OK;
}

// Matching is exact, so "rsa" or "EC" maps to CKK_VENDOR_DEFINED.
CK_KEY_TYPE keyTypeOf(const std::u16string& keyType) {
    if (keyType == u"RSA") return CKK_RSA;
    if (keyType == u"DSA") return CKK_DSA;
    if (keyType == u"ECDSA") return CKK_EC;
    return CKK_VENDOR_DEFINED;
}

}  // namespace zentrak::provider::pkcs11
