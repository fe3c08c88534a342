/*
 * Turns a C_FindObjectsInit template into a SearchTemplate made of an object kind, a satisfiable
 * flag and a query of finders. readSearchTemplate first keys the entries by type in a std::map.
 * That drops later duplicates and hands the rest to readAttribute in ascending type number. The
 * order matters: CKA_CLASS (0) and CKA_PRIVATE (2) are read before CKA_VALUE, CKA_ISSUER,
 * CKA_KEY_TYPE and the key flags, and those are accepted or refused by the kind already set. Each
 * entry narrows the kind, marks the search unsatisfiable, adds a finder, or returns the PKCS#11
 * code that ends the search.
 */
#include "pkcs11/SearchTemplate.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "pkcs11/Attributes.h"
#include "varn/signer/DistinguishedName.h"
#include "varn/signer/SerialNumber.h"
#include "zentrak/provider/Log.h"

namespace zentrak::provider::pkcs11 {

namespace {

constexpr const char* kFunction = "C_FindObjectsInit";

// Copies ulValueLen bytes from pValue. Callers reach it only after the unreadable test, so pValue
// is non-null whenever the length is not zero.
std::vector<unsigned char> bytesOf(const CK_ATTRIBUTE& attribute) {
    const auto* data = static_cast<const unsigned char*>(attribute.pValue);
    return std::vector<unsigned char>(data, data + attribute.ulValueLen);
}

// The entry's boolean (its first byte not zero); false when it holds none.
bool readBool(const CK_ATTRIBUTE& attribute, bool& value) {
    if (attribute.ulValueLen < 1) return false;
    value = static_cast<const CK_BYTE*>(attribute.pValue)[0] != 0;
    return true;
}

// Needs at least sizeof(CK_ULONG) bytes and reads only that many. Where CK_ULONG is 8 bytes, a
// 4-byte class value is refused, while a longer one is accepted with its tail ignored. memcpy
// avoids assuming that pValue is aligned for CK_ULONG.
bool readUlong(const CK_ATTRIBUTE& attribute, CK_ULONG& value) {
    if (attribute.ulValueLen < sizeof(CK_ULONG)) return false;
    std::memcpy(&value, attribute.pValue, sizeof value);
    return true;
}

// Decodes the DER name only to log it. Nothing here catches a decoding failure, so the failure
// leaves readSearchTemplate after the name's finder has already been added.
void logName(const char* label, const CK_ATTRIBUTE& attribute) {
    std::ostringstream text;
    varn::signer::DistinguishedName::fromDer(bytesOf(attribute)).print(text);
    writeLog(kFunction, label, text.str());
}

void logSerialNumber(const CK_ATTRIBUTE& attribute) {
    // A serial number that cannot be decoded is still logged, as lowercase hex: bytes 0x01 0xAB
    // give "01ab", and pair holds the two digits and the terminating zero.
    try {
        writeLog(kFunction, "Serial Number:", varn::signer::serialNumberFromDer(bytesOf(attribute)));
    } catch (const std::exception&) {
        std::string hex;
        char pair[3];
        for (unsigned char byte : bytesOf(attribute)) {
            std::snprintf(pair, sizeof pair, "%02x", byte);
            hex += pair;
        }
        writeLog(kFunction, "Serial Number Unparsed:", hex);
    }
}

bool kindIs(ObjectKind kind, std::initializer_list<ObjectKind> allowed) {
    for (ObjectKind candidate : allowed) {
        if (kind == candidate) return true;
    }
    return false;
}

// The private-key flags and the value every key of the token has for them; false for another type.
bool privateKeyFlag(CK_ATTRIBUTE_TYPE type, bool& keyValue) {
    // Built once, on first use. The bool is the only value a search may ask for; any other value
    // makes the search unsatisfiable, as the end of readAttribute shows.
    static const std::map<CK_ATTRIBUTE_TYPE, bool> flags = {
        {CKA_SENSITIVE, true},        {CKA_SIGN, true},
        {CKA_SIGN_RECOVER, true},     {CKA_NEVER_EXTRACTABLE, true},
        {CKA_ALWAYS_SENSITIVE, true}, {CKA_DECRYPT, false},
        {CKA_UNWRAP, false},          {CKA_DERIVE, false},
        {CKA_EXTRACTABLE, false},     {CKA_LOCAL, false},
    };
    const auto found = flags.find(type);
    if (found == flags.end()) return false;
    keyValue = found->second;
    return true;
}

// Maps a key type to the algorithm name that the KeyTypeFinder is built with. Any other type
// yields an empty name rather than an error.
const char* keyAlgorithmOf(CK_KEY_TYPE keyType) {
    switch (keyType) {
        case CKK_RSA:
            return "RSA";
        case CKK_DSA:
            return "DSA";
        case CKK_EC:
            return "ECDSA";
        default:
            return "";
    }
}

// Builds a Finder from the entry's pointer and length as given and adds it to the query.
template <typename Finder>
void addBytes(SearchTemplate& search, const CK_ATTRIBUTE& attribute) {
    search.query.add(std::make_unique<Finder>(attribute.pValue, attribute.ulValueLen));
}

// One attribute; `stop` is set when no further attribute is looked at.
CK_RV readAttribute(const CK_ATTRIBUTE& attribute, SearchTemplate& search, bool& stop) {
    using Kind = ObjectKind;
    const CK_ATTRIBUTE_TYPE type = attribute.type;
    bool flag = false;
    CK_ULONG number = 0;
    // An entry's bytes are looked at only once its type is known to be read.
    const bool unreadable = !attribute.pValue && attribute.ulValueLen != 0;
    // The five kind-independent types test the pointer first. Every other type tests it only after
    // its kind check, so a type that does not fit the kind gives CKR_ATTRIBUTE_TYPE_INVALID even
    // with a bad pointer.
    switch (type) {
        case CKA_CLASS:
        case CKA_TOKEN:
        case CKA_PRIVATE:
        case CKA_LABEL:
        case CKA_MODIFIABLE:
            if (unreadable) return CKR_ARGUMENTS_BAD;
            break;
        default:
            break;
    }
    switch (type) {
        case CKA_CLASS:
            if (!readUlong(attribute, number)) return CKR_ATTRIBUTE_VALUE_INVALID;
            if (number == CKO_CERTIFICATE) {
                search.kind = Kind::CERTIFICATES;
            } else if (number == CKO_PRIVATE_KEY) {
                search.kind = Kind::PRIVATE_KEYS;
            } else if (number == CKO_PUBLIC_KEY) {
                search.kind = Kind::PUBLIC_KEYS;
                // A public-key search adds this finder and sets stop, so no later entry of the
                // template is read or can fail.
                search.query.add(std::make_unique<model::DontMatchNothingFinder>());
                stop = true;
            } else {
                // Any other class keeps reading, but later certificate or key attributes then fail
                // with CKR_ATTRIBUTE_TYPE_INVALID, since the kind is OTHER.
                search.kind = Kind::OTHER;
                search.satisfiable = false;
            }
            return CKR_OK;
        case CKA_TOKEN:
            if (!readBool(attribute, flag)) return CKR_ATTRIBUTE_VALUE_INVALID;
            if (!flag) search.satisfiable = false;
            return CKR_OK;
        case CKA_PRIVATE:
            if (!readBool(attribute, flag)) return CKR_ATTRIBUTE_VALUE_INVALID;
            // CK_TRUE selects private keys and CK_FALSE selects certificates. The choice is taken
            // when no class was given or the class agrees; otherwise nothing matches. Example:
            // CKA_CLASS CKO_CERTIFICATE with CKA_PRIVATE CK_TRUE keeps the kind CERTIFICATES and
            // clears satisfiable.
            if (kindIs(search.kind, {Kind::ANY, flag ? Kind::PRIVATE_KEYS : Kind::CERTIFICATES})) {
                search.kind = flag ? Kind::PRIVATE_KEYS : Kind::CERTIFICATES;
            } else {
                search.satisfiable = false;
            }
            return CKR_OK;
        case CKA_LABEL:
            // The label is the ulValueLen bytes as they are, not NUL-terminated, and a zero length
            // gives an empty label.
            search.query.add(std::make_unique<model::LabelFinder>(
                std::string(static_cast<const char*>(attribute.pValue), attribute.ulValueLen)));
            return CKR_OK;
        case CKA_MODIFIABLE:
            if (!readBool(attribute, flag)) return CKR_ATTRIBUTE_VALUE_INVALID;
            if (flag) search.satisfiable = false;
            return CKR_OK;
        default:
            break;
    }

    // A sensitive attribute ends the search: with CKR_ATTRIBUTE_SENSITIVE when private keys are
    // sought, and otherwise as a type that does not apply.
    if (isSensitiveAttribute(type)) {
        return search.kind == Kind::PRIVATE_KEYS ? CKR_ATTRIBUTE_SENSITIVE : CKR_ATTRIBUTE_TYPE_INVALID;
    }
    // The kind is final here, because the only entries that change it, CKA_CLASS and CKA_PRIVATE,
    // have lower type numbers than every type below.
    const bool certificates = search.kind == Kind::CERTIFICATES;
    const bool privateKeys = search.kind == Kind::PRIVATE_KEYS;
    switch (type) {
        case CKA_VALUE:
            if (!certificates) return CKR_ATTRIBUTE_TYPE_INVALID;
            if (unreadable) return CKR_ARGUMENTS_BAD;
            addBytes<model::CertificateFinder>(search, attribute);
            return CKR_OK;
        case CKA_CERTIFICATE_TYPE:
            if (!certificates) return CKR_ATTRIBUTE_TYPE_INVALID;
            if (unreadable) return CKR_ARGUMENTS_BAD;
            if (!readUlong(attribute, number)) return CKR_ATTRIBUTE_VALUE_INVALID;
            if (number != CKC_X_509) search.satisfiable = false;
            return CKR_OK;
        case CKA_ISSUER:
            if (!certificates) return CKR_ATTRIBUTE_TYPE_INVALID;
            if (unreadable) return CKR_ARGUMENTS_BAD;
            addBytes<model::IssuerFinder>(search, attribute);
            logName("Issuer:", attribute);
            return CKR_OK;
        case CKA_SERIAL_NUMBER:
            if (!certificates) return CKR_ATTRIBUTE_TYPE_INVALID;
            if (unreadable) return CKR_ARGUMENTS_BAD;
            addBytes<model::SerialNumberFinder>(search, attribute);
            logSerialNumber(attribute);
            return CKR_OK;
        case CKA_TRUSTED:
            if (!certificates) return CKR_ATTRIBUTE_TYPE_INVALID;
            if (unreadable) return CKR_ARGUMENTS_BAD;
            if (!readBool(attribute, flag)) return CKR_ATTRIBUTE_VALUE_INVALID;
            if (flag) search.satisfiable = false;
            return CKR_OK;
        case CKA_SUBJECT:
            // Subject and ID are the only attributes here accepted for both certificate and
            // private-key searches. With no class given (kind ANY), they are refused.
            if (!certificates && !privateKeys) return CKR_ATTRIBUTE_TYPE_INVALID;
            if (unreadable) return CKR_ARGUMENTS_BAD;
            addBytes<model::SubjectFinder>(search, attribute);
            logName("Subject:", attribute);
            return CKR_OK;
        case CKA_ID:
            if (!certificates && !privateKeys) return CKR_ATTRIBUTE_TYPE_INVALID;
            if (unreadable) return CKR_ARGUMENTS_BAD;
            addBytes<model::IDFinder>(search, attribute);
            return CKR_OK;
        case CKA_KEY_TYPE:
            if (!privateKeys) return CKR_ATTRIBUTE_TYPE_INVALID;
            if (unreadable) return CKR_ARGUMENTS_BAD;
            if (!readUlong(attribute, number)) return CKR_ATTRIBUTE_VALUE_INVALID;
            // The number is mapped to a name, so CKK_RSA searches with "RSA" and CKK_EC with
            // "ECDSA".
            search.query.add(std::make_unique<model::KeyTypeFinder>(keyAlgorithmOf(number)));
            return CKR_OK;
        case CKA_MODULUS:
            if (!privateKeys) return CKR_ATTRIBUTE_TYPE_INVALID;
            if (unreadable) return CKR_ARGUMENTS_BAD;
            addBytes<model::KeyModulusFinder>(search, attribute);
            return CKR_OK;
        case CKA_PUBLIC_EXPONENT:
            if (!privateKeys) return CKR_ATTRIBUTE_TYPE_INVALID;
            if (unreadable) return CKR_ARGUMENTS_BAD;
            addBytes<model::KeyExponentFinder>(search, attribute);
            return CKR_OK;
        default:
            break;
    }
    // Each key flag must equal its fixed value. For example, CKA_SIGN CK_FALSE or CKA_DECRYPT
    // CK_TRUE makes the search unsatisfiable, while CKA_SIGN CK_TRUE adds nothing.
    if (bool keyValue = false; privateKeyFlag(type, keyValue)) {
        if (!privateKeys) return CKR_ATTRIBUTE_TYPE_INVALID;
        if (unreadable) return CKR_ARGUMENTS_BAD;
        if (!readBool(attribute, flag)) return CKR_ATTRIBUTE_VALUE_INVALID;
        if (flag != keyValue) search.satisfiable = false;
        return CKR_OK;
    }
    // Any type not named above ends the search.
    return CKR_ATTRIBUTE_TYPE_INVALID;
}

}  // namespace

CK_RV readSearchTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count, SearchTemplate& search) {
    std::map<CK_ATTRIBUTE_TYPE, const CK_ATTRIBUTE*> byType;
    // A zero count gives an empty map and CKR_OK with the default search: any kind, satisfiable,
    // empty query.
    for (CK_ULONG i = 0; i < count; ++i) {
        byType.emplace(attributes[i].type, &attributes[i]);  // the first entry of a type counts
    }
    for (const auto& [type, attribute] : byType) {
        bool stop = false;
        const CK_RV read = readAttribute(*attribute, search, stop);
        // The first failing entry ends the call, and entries read before it may already have
        // changed search.
        if (read != CKR_OK) return read;
        if (stop) break;
    }
    return CKR_OK;
}

}  // namespace zentrak::provider::pkcs11
