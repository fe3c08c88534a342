#pragma once
// The attributes the token serves for its certificate and private-key objects, their values and the
// rules for copying one into a caller's template entry.
#include <string>
#include <vector>

#include "pkcs11/Cryptoki.h"
#include "pkcs11/ObjectHandles.h"

namespace zentrak::provider::pkcs11 {

// Which objects carry an attribute.
enum class ServedFor { Both, Certificate, PrivateKey };

struct AttributeRow {
    CK_ATTRIBUTE_TYPE type;
    const char* name;  // the standard's name
    ServedFor servedFor;
    // The value for an object of the row's classes; raises when the certificate cannot give it.
    std::vector<unsigned char> (*value)(const TokenObject& object);
};

bool serves(ServedFor servedFor, CK_OBJECT_CLASS objectClass);

// The served row of a type, or null (the private RSA parts and every type the token does not serve).
const AttributeRow* findAttribute(CK_ATTRIBUTE_TYPE type);

// CKA_PRIVATE_EXPONENT to CKA_COEFFICIENT: never revealed.
bool isSensitiveAttribute(CK_ATTRIBUTE_TYPE type);

// Fills one template entry: CKR_ATTRIBUTE_TYPE_INVALID when the object's class is not served, a
// length query without a buffer, CKR_BUFFER_TOO_SMALL without writing, or the value. Failures set
// ulValueLen to CK_UNAVAILABLE_INFORMATION.
CK_RV copyAttributeValue(CK_ATTRIBUTE& attribute, CK_OBJECT_CLASS objectClass, ServedFor servedFor,
                         const std::vector<unsigned char>& value);

// CKK_RSA, CKK_DSA or CKK_EC for the key types "RSA", "DSA" and "ECDSA"; CKK_VENDOR_DEFINED for any other.
CK_KEY_TYPE keyTypeOf(const std::u16string& keyType);

}  // namespace zentrak::provider::pkcs11
