/*
 * Serves C_GetAttributeValue. It resolves the handle to a certificate or a private key among the
 * key references of the session's identity, then fills each template entry in turn through the
 * attribute table. Sensitive and unknown types are refused entry by entry. A value is computed
 * only for the classes its row serves. An exception while computing a value becomes
 * CKR_GENERAL_ERROR for that entry alone.
 */
#include "pkcs11/ObjectFunctions.h"

#include <exception>
#include <string>

#include "pkcs11/Attributes.h"
#include "zentrak/model/Zentrak.h"
#include "zentrak/provider/Log.h"

namespace zentrak::provider::pkcs11 {

namespace {

constexpr const char* kFunction = "C_GetAttributeValue";

CK_RV fillAttribute(CK_ATTRIBUTE& attribute, const TokenObject& object) {
    if (isSensitiveAttribute(attribute.type)) {
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        writeLog(kFunction, "Type to retrieve: (Sensible - " + std::to_string(attribute.type) + ")");
        // A sensitive type on a private key answers CKR_ATTRIBUTE_SENSITIVE. On a certificate the
        // type does not apply, so it is reported as invalid.
        return object.objectClass == CKO_PRIVATE_KEY ? CKR_ATTRIBUTE_SENSITIVE : CKR_ATTRIBUTE_TYPE_INVALID;
    }
    const AttributeRow* row = findAttribute(attribute.type);
    if (!row) {
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        writeLog(kFunction, "Type to retrieve: (Invalid - " + std::to_string(attribute.type) + ")");
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    CK_RV result;
    // The handler covers only value computation, so one failing attribute still lets the other
    // entries be processed.
    try {
        // A value is computed only for the classes that carry it.
        result = copyAttributeValue(
            attribute, object.objectClass, row->servedFor,
            serves(row->servedFor, object.objectClass) ? row->value(object) : std::vector<unsigned char>());
    } catch (const std::exception& error) {
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        writeLog(kFunction, row->name, std::string(kExceptionText) + error.what());
        return CKR_GENERAL_ERROR;
    }
    writeLog(kFunction, "Type to retrieve:", row->name);
    return result;
}

}  // namespace

CK_RV getAttributeValue(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    writeLog(kFunction, "Object Handle:", object);
    const ModuleView view = module.view(session);
    if (!view.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    // A session without an identity, as when there is no installation, has no objects to read.
    if (!view.session || !view.session->identity) return CKR_SESSION_HANDLE_INVALID;
    // A null template with count 0 is allowed; it returns CKR_OK once the handle resolves.
    if (!attributes && count) return CKR_ARGUMENTS_BAD;
    TokenObject found;
    // Private key handles resolve only while logged in, so after logout they read as invalid
    // handles.
    if (!resolveObject(view.session->identity->keyReferences(), object, view.loggedIn, found))
        return CKR_OBJECT_HANDLE_INVALID;
    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_RV filled = fillAttribute(attributes[i], found);
        // Example: entries answering OK, CKR_ATTRIBUTE_SENSITIVE and then OK give
        // CKR_ATTRIBUTE_SENSITIVE. The loop never stops early.
        if (filled != CKR_OK) result = filled;
    }
    writeLog(kFunction);
    return result;
}

}  // namespace zentrak::provider::pkcs11
