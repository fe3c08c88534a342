/*
 * Tests the module's general calls directly on a module object: library, slot, token and mechanism
 * information, the slot list, and initialisation and finalisation. Most tests use the fixture's
 * initialised module. Those about initialisation build their own uninitialised Pkcs11Module, whose
 * identity source returns nothing. The two helpers turn the fixed-width, space-padded text fields
 * of the PKCS#11 records into strings for comparison.
 */
#include <string>
#include <vector>

#include "ModuleFixture.h"
#include "pkcs11/GeneralFunctions.h"
#include "pkcs11/SessionFunctions.h"

namespace zentrak::provider::pkcs11::test {
namespace {

// Copies all N bytes, padding included, because these fields have no terminator.
template <size_t N>
std::string text(const CK_UTF8CHAR (&field)[N]) {
    return std::string(reinterpret_cast<const char*>(field), N);
}

// Pads with spaces to the field's width; value must be no longer than size, or the subtraction
// wraps and the string constructor throws.
std::string padded(const std::string& value, size_t size) {
    return value + std::string(size - value.size(), ' ');
}

using GeneralFunctions = ModuleTest;

TEST_F(GeneralFunctions, TheSlotListIsSlotEight) {
    CK_ULONG count = 0;
    EXPECT_EQ(getSlotList(module_, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);

    CK_SLOT_ID slots[2] = {0, 0};
    count = 0;
    // A buffer with a count of 0 is too small: the count is set to the 1 needed and nothing is
    // written, as the zero left in slots[0] shows.
    EXPECT_EQ(getSlotList(module_, slots, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(slots[0], 0u);  // nothing written

    count = 2;
    EXPECT_EQ(getSlotList(module_, slots, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(slots[0], 8u);
    EXPECT_EQ(getSlotList(module_, slots, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(GeneralFunctions, OnlySlotEightIsValid) {
    // The slots on both sides of 8, as well as 0 and 1; every call that takes a slot must reject
    // them alike.
    for (CK_SLOT_ID slot : {0ul, 1ul, 7ul, 9ul}) {
        CK_SLOT_INFO slotInfo;
        CK_TOKEN_INFO tokenInfo;
        CK_MECHANISM_INFO mechanismInfo;
        CK_ULONG count = 0;
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        EXPECT_EQ(getSlotInfo(module_, slot, &slotInfo), CKR_SLOT_ID_INVALID);
        EXPECT_EQ(getTokenInfo(module_, slot, &tokenInfo), CKR_SLOT_ID_INVALID);
        EXPECT_EQ(getMechanismList(module_, slot, nullptr, &count), CKR_SLOT_ID_INVALID);
        EXPECT_EQ(getMechanismInfo(module_, slot, CKM_RSA_PKCS, &mechanismInfo), CKR_SLOT_ID_INVALID);
        EXPECT_EQ(openSession(module_, slot, CKF_SERIAL_SESSION, &session), CKR_SLOT_ID_INVALID);
        EXPECT_EQ(closeAllSessions(module_, slot), CKR_SLOT_ID_INVALID);
    }
}

TEST_F(GeneralFunctions, NothingButTheFunctionListAndInfoChecksWorkBeforeInitialisation) {
    // Built without initialize, unlike the fixture's module.
    Pkcs11Module fresh([] { return nullptr; });
    CK_INFO info;
    CK_ULONG count = 1;
    CK_SLOT_INFO slotInfo;
    CK_SESSION_HANDLE session;
    // A null pointer is refused before the initialised state is checked.
    EXPECT_EQ(getInfo(fresh, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(getInfo(fresh, &info), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(getSlotList(fresh, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(getSlotInfo(fresh, 8, &slotInfo), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(getMechanismList(fresh, 8, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(openSession(fresh, 8, CKF_SERIAL_SESSION, &session), CKR_CRYPTOKI_NOT_INITIALIZED);
    // Finalize refuses a non-null reserved argument; with null it succeeds even on a module that
    // was never initialised.
    EXPECT_EQ(finalize(fresh, &info), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(finalize(fresh, nullptr), CKR_OK);
}

TEST_F(GeneralFunctions, InitialiseAcceptsTheStandardsArguments) {
    const auto create = [](CK_VOID_PTR_PTR) -> CK_RV { return CKR_OK; };
    const auto other = [](CK_VOID_PTR) -> CK_RV { return CKR_OK; };
    CK_C_INITIALIZE_ARGS none{};
    CK_C_INITIALIZE_ARGS osLocking{};
    osLocking.flags = CKF_OS_LOCKING_OK;
    // The field order is create, destroy, lock and unlock mutex, then flags and reserved; one
    // non-null function stands in for the last three.
    CK_C_INITIALIZE_ARGS ownMutexes{create, other, other, other, 0, nullptr};
    CK_C_INITIALIZE_ARGS ownMutexesOrOs{create, other, other, other, CKF_OS_LOCKING_OK, nullptr};
    CK_C_INITIALIZE_ARGS someMutexes{create, nullptr, other, other, CKF_OS_LOCKING_OK, nullptr};
    int reserved = 0;
    CK_C_INITIALIZE_ARGS withReserved{};
    withReserved.pReserved = &reserved;
    const struct {
        CK_C_INITIALIZE_ARGS* args;
        CK_RV expected;
    } cases[] = {
        {nullptr, CKR_OK},
        {&none, CKR_OK},
        {&osLocking, CKR_OK},
        {&ownMutexesOrOs, CKR_OK},
        {&ownMutexes, CKR_CANT_LOCK},
        {&someMutexes, CKR_ARGUMENTS_BAD},
        {&withReserved, CKR_ARGUMENTS_BAD},
    };
    // Own mutex functions are accepted only with CKF_OS_LOCKING_OK and are otherwise answered with
    // CKR_CANT_LOCK; a partial set of functions or a non-null reserved pointer is a bad argument.
    for (const auto& row : cases) {
        Pkcs11Module fresh([] { return nullptr; });
        EXPECT_EQ(initialize(fresh, row.args), row.expected);
        // A refused call leaves the module uninitialised.
        EXPECT_EQ(fresh.initialized(), row.expected == CKR_OK);
        if (row.expected == CKR_OK) {
            EXPECT_EQ(initialize(fresh, row.args), CKR_OK);  // a second call too
        }
    }
}

TEST_F(GeneralFunctions, InformationRecords) {
    CK_INFO info;
    ASSERT_EQ(getInfo(module_, &info), CKR_OK);
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(info.cryptokiVersion.minor, 20);
    // Text fields are padded with spaces to their fixed width: 32 here, 64 for the slot
    // description, and 16 for model and serial number.
    EXPECT_EQ(text(info.manufacturerID), padded("Varnolt S.A.", 32));
    EXPECT_EQ(text(info.libraryDescription), padded("Zentrak PKCS#11 Provider", 32));
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.libraryVersion.major, 2);
    EXPECT_EQ(info.libraryVersion.minor, 0);

    CK_SLOT_INFO slot;
    ASSERT_EQ(getSlotInfo(module_, 8, &slot), CKR_OK);
    EXPECT_EQ(text(slot.slotDescription), padded("Zentrak (Slot)", 64));
    EXPECT_EQ(slot.flags, CKF_TOKEN_PRESENT);
    EXPECT_EQ(slot.firmwareVersion.major, 2);

    // Two sessions are opened so that the token's session count reads 2.
    open();
    open();
    CK_TOKEN_INFO token;
    ASSERT_EQ(getTokenInfo(module_, 8, &token), CKR_OK);
    EXPECT_EQ(text(token.label), padded("Zentrak", 32));
    EXPECT_EQ(text(token.model), padded("0", 16));
    EXPECT_EQ(text(token.serialNumber), padded("1", 16));
    EXPECT_EQ(text(token.utcTime), std::string(16, ' '));
    EXPECT_EQ(token.flags, 0x50Eu);
    EXPECT_EQ(token.ulMaxSessionCount, 10000u);
    EXPECT_EQ(token.ulSessionCount, 2u);
    EXPECT_EQ(token.ulMaxRwSessionCount, 0u);
    EXPECT_EQ(token.ulMaxPinLen, 0u);
    EXPECT_EQ(token.ulTotalPublicMemory, 0u);
}

TEST_F(GeneralFunctions, MechanismTable) {
    CK_ULONG count = 0;
    ASSERT_EQ(getMechanismList(module_, 8, nullptr, &count), CKR_OK);
    // Nine mechanisms: five RSA signature ones, then four digests, in that order.
    EXPECT_EQ(count, 9u);
    std::vector<CK_MECHANISM_TYPE> list(9);
    count = 8;
    // A buffer counted as 8 is refused and the count is set to 9; the next call then succeeds with
    // that count.
    EXPECT_EQ(getMechanismList(module_, 8, list.data(), &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 9u);
    ASSERT_EQ(getMechanismList(module_, 8, list.data(), &count), CKR_OK);
    EXPECT_EQ(list, (std::vector<CK_MECHANISM_TYPE>{CKM_RSA_PKCS, CKM_SHA1_RSA_PKCS, CKM_SHA256_RSA_PKCS,
                                                    CKM_SHA384_RSA_PKCS, CKM_SHA512_RSA_PKCS, CKM_SHA_1,
                                                    CKM_SHA256, CKM_SHA384, CKM_SHA512}));

    CK_MECHANISM_INFO info;
    ASSERT_EQ(getMechanismInfo(module_, 8, CKM_SHA256_RSA_PKCS, &info), CKR_OK);
    EXPECT_EQ(info.ulMinKeySize, 2048u);
    EXPECT_EQ(info.ulMaxKeySize, 2048u);
    EXPECT_EQ(info.flags, 0x801u);
    ASSERT_EQ(getMechanismInfo(module_, 8, CKM_SHA512, &info), CKR_OK);
    EXPECT_EQ(info.ulMinKeySize, 0u);
    EXPECT_EQ(info.flags, CKF_DIGEST);
    // CKM_RSA_X_509 is not among the nine, so it has no info.
    EXPECT_EQ(getMechanismInfo(module_, 8, CKM_RSA_X_509, &info), CKR_MECHANISM_INVALID);
    EXPECT_EQ(getMechanismInfo(module_, 8, CKM_RSA_PKCS, nullptr), CKR_ARGUMENTS_BAD);
}

}  // namespace
}  // namespace zentrak::provider::pkcs11::test
