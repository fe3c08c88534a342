/*
 * Answers the standard's general, slot, token and mechanism queries for a module with one slot.
 * Each function checks that the module is initialised, that its pointers are set and that the slot
 * id equals kSlotId. It then fills the caller's record from InfoRecords or from the mechanism
 * table. The list functions follow the length-query convention, where a null list only reports the
 * count. Entry and success are each logged, so a call that fails a check leaves only one log line.
 */
#include "pkcs11/GeneralFunctions.h"

#include "pkcs11/InfoRecords.h"
#include "pkcs11/MechanismTable.h"
#include "zentrak/provider/Log.h"

namespace zentrak::provider::pkcs11 {

namespace {

CK_RV checkInitArgs(const CK_C_INITIALIZE_ARGS& args) {
    if (args.pReserved) return CKR_ARGUMENTS_BAD;
    // Counts how many of the four mutex callbacks are set. The standard allows none or all four,
    // so setting one to three of them is rejected.
    const int given = !!args.CreateMutex + !!args.DestroyMutex + !!args.LockMutex + !!args.UnlockMutex;
    if (given != 0 && given != 4) return CKR_ARGUMENTS_BAD;
    // All four callbacks are given but CKF_OS_LOCKING_OK is not set. The module can only lock with
    // OS primitives, so it cannot honour them. CKF_OS_LOCKING_OK with no callbacks passes.
    if (given == 4 && !(args.flags & CKF_OS_LOCKING_OK)) return CKR_CANT_LOCK;
    return CKR_OK;
}

}  // namespace

CK_RV initialize(Pkcs11Module& module, CK_VOID_PTR initArgs) {
    writeLog("C_Initialize");
    if (initArgs) {
        const CK_RV checked = checkInitArgs(*static_cast<const CK_C_INITIALIZE_ARGS*>(initArgs));
        if (checked != CKR_OK) return checked;
    }
    // Also reached on a repeated call: the generator is seeded again, and the session table is
    // left as it is.
    module.initialize();
    writeLog("C_Initialize");
    return CKR_OK;
}

CK_RV finalize(Pkcs11Module& module, CK_VOID_PTR reserved) {
    writeLog("C_Finalize");
    if (reserved) return CKR_ARGUMENTS_BAD;
    module.finalize();
    writeLog("C_Finalize");
    return CKR_OK;
}

CK_RV getInfo(Pkcs11Module& module, CK_INFO_PTR info) {
    writeLog("C_GetInfo");
    // Unlike the other queries, a null record is reported before the initialisation check.
    if (!info) return CKR_ARGUMENTS_BAD;
    if (!module.initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    fillInfo(*info);
    writeLog("C_GetInfo");
    return CKR_OK;
}

CK_RV getSlotList(Pkcs11Module& module, CK_SLOT_ID_PTR slotList, CK_ULONG_PTR count) {
    writeLog("C_GetSlotList");
    if (!module.initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!count) return CKR_ARGUMENTS_BAD;
    // Example: a buffer with *count 0 gets CKR_BUFFER_TOO_SMALL and *count 1. A null buffer is a
    // size query and gets CKR_OK with *count 1.
    if (slotList && *count < 1) {
        *count = 1;
        return CKR_BUFFER_TOO_SMALL;
    }
    if (slotList) slotList[0] = kSlotId;
    *count = 1;
    writeLog("C_GetSlotList");
    return CKR_OK;
}

CK_RV getSlotInfo(Pkcs11Module& module, CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    writeLog("C_GetSlotInfo");
    if (!module.initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!info) return CKR_ARGUMENTS_BAD;
    if (slot != kSlotId) return CKR_SLOT_ID_INVALID;
    fillSlotInfo(*info);
    writeLog("C_GetSlotInfo");
    return CKR_OK;
}

CK_RV getTokenInfo(Pkcs11Module& module, CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    writeLog("C_GetTokenInfo");
    if (!module.initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!info) return CKR_ARGUMENTS_BAD;
    if (slot != kSlotId) return CKR_SLOT_ID_INVALID;
    // The session count is read under the module lock at this one moment.
    fillTokenInfo(*info, module.sessionCount());
    writeLog("C_GetTokenInfo");
    return CKR_OK;
}

CK_RV getMechanismList(Pkcs11Module& module, CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list,
                       CK_ULONG_PTR count) {
    writeLog("C_GetMechanismList");
    if (!module.initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!count) return CKR_ARGUMENTS_BAD;
    if (slot != kSlotId) return CKR_SLOT_ID_INVALID;
    const auto& table = mechanismTable();
    // The table holds nine rows, five signing and four digest. For example, a buffer with *count 4
    // gets CKR_BUFFER_TOO_SMALL and *count 9.
    if (list && *count < table.size()) {
        *count = table.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    if (list) {
        // The map iterates in ascending mechanism type, so the list comes out sorted.
        for (const auto& row : table) *list++ = row.first;
    }
    *count = table.size();
    writeLog("C_GetMechanismList");
    return CKR_OK;
}

CK_RV getMechanismInfo(Pkcs11Module& module, CK_SLOT_ID slot, CK_MECHANISM_TYPE type,
                       CK_MECHANISM_INFO_PTR info) {
    writeLog("C_GetMechanismInfo");
    if (!module.initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!info) return CKR_ARGUMENTS_BAD;
    if (slot != kSlotId) return CKR_SLOT_ID_INVALID;
    const auto row = mechanismTable().find(type);
    // Any type outside the table is CKR_MECHANISM_INVALID, even one the standard defines. A found
    // row is copied whole: key sizes and flags.
    if (row == mechanismTable().end()) return CKR_MECHANISM_INVALID;
    *info = row->second;
    writeLog("C_GetMechanismInfo");
    return CKR_OK;
}

}  // namespace zentrak::provider::pkcs11
