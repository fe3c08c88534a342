/*
 * Fills the library, slot and token information records with fixed values. Only the token's
 * session count comes from the caller.
 */
#include "pkcs11/InfoRecords.h"

#include <cstring>

#include "pkcs11/Pkcs11Module.h"

namespace zentrak::provider::pkcs11 {

namespace {

constexpr const char* kManufacturer = "Varnolt S.A.";
constexpr CK_VERSION kVersion = {2, 0};

// Blanks, then the text without its terminating zero (cut to the field).
template <size_t N>
void setText(CK_UTF8CHAR (&field)[N], const char* text) {
    std::memset(field, ' ', N);
    // Example: a 32-byte field and a 7-character text give 7 text bytes followed by 25 blanks. A
    // text longer than the field is cut at N bytes.
    std::memcpy(field, text, std::min(N, std::strlen(text)));
}

}  // namespace

void fillInfo(CK_INFO& info) {
    // Zeroing first leaves every field not set below, reserved bytes included, at zero.
    info = {};
    info.cryptokiVersion = {2, 20};
    setText(info.manufacturerID, kManufacturer);
    info.flags = 0;
    setText(info.libraryDescription, "Zentrak PKCS#11 Provider");
    info.libraryVersion = kVersion;
}

void fillSlotInfo(CK_SLOT_INFO& info) {
    info = {};
    setText(info.slotDescription, "Zentrak (Slot)");
    setText(info.manufacturerID, kManufacturer);
    info.flags = CKF_TOKEN_PRESENT;
    info.hardwareVersion = kVersion;
    info.firmwareVersion = kVersion;
}

void fillTokenInfo(CK_TOKEN_INFO& info, CK_ULONG sessionCount) {
    info = {};
    setText(info.label, "Zentrak");
    setText(info.manufacturerID, kManufacturer);
    setText(info.model, "0");
    setText(info.serialNumber, "1");
    // A protected authentication path means the PIN is not passed as C_Login's argument. Write
    // protection matches the object changes the module refuses.
    info.flags = CKF_WRITE_PROTECTED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED |
                 CKF_PROTECTED_AUTHENTICATION_PATH | CKF_TOKEN_INITIALIZED;
    // The maximum is the module's session table limit; the current count is the caller's snapshot.
    info.ulMaxSessionCount = kMaxSessions;
    info.ulSessionCount = sessionCount;
    info.hardwareVersion = kVersion;
    info.firmwareVersion = kVersion;
    setText(info.utcTime, "");
}

}  // namespace zentrak::provider::pkcs11
