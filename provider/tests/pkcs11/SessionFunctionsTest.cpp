/*
 * Tests the module's sessions: opening with argument and flag checks, the limit on open sessions,
 * one login shared by all sessions, closing, finalize and initialize, operation-state calls and
 * the identity each session keeps. Tests use the fixture's module_ with slot 8, and stateOf reads
 * a state through getSessionInfo.
 */
#include <set>

#include "ModuleFixture.h"
#include "pkcs11/GeneralFunctions.h"
#include "pkcs11/SessionFunctions.h"

namespace zentrak::provider::pkcs11::test {
namespace {

using SessionFunctions = ModuleTest;

CK_STATE stateOf(Pkcs11Module& module, CK_SESSION_HANDLE session) {
    CK_SESSION_INFO info{};
    EXPECT_EQ(getSessionInfo(module, session, &info), CKR_OK);
    return info.state;
}

TEST_F(SessionFunctions, OpenSessionChecksItsArgumentsAndFlags) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    // With nowhere to write the handle the call fails first; without CKF_SERIAL_SESSION it fails
    // as parallel; neither opens a session.
    EXPECT_EQ(openSession(module_, 8, CKF_SERIAL_SESSION, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(openSession(module_, 8, CKF_RW_SESSION, &session), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(module_.sessionCount(), 0u);

    ASSERT_EQ(openSession(module_, 8, CKF_SERIAL_SESSION | CKF_RW_SESSION, &session), CKR_OK);
    EXPECT_NE(session, CK_INVALID_HANDLE);
    CK_SESSION_INFO info{};
    ASSERT_EQ(getSessionInfo(module_, session, &info), CKR_OK);
    EXPECT_EQ(info.slotID, 8u);
    // A session opened read-write still reports a read-only state.
    EXPECT_EQ(info.state, CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(info.flags, CKF_SERIAL_SESSION);  // read-write is not remembered
    EXPECT_EQ(info.ulDeviceError, 0u);
    EXPECT_EQ(getSessionInfo(module_, session, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(getSessionInfo(module_, session + 1, &info), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(SessionFunctions, TheTenThousandAndFirstSessionIsRefused) {
    std::set<CK_SESSION_HANDLE> handles;
    // 10000 opens give distinct valid handles; the next one is refused with CKR_SESSION_COUNT
    // until a session is closed.
    for (int i = 0; i < 10000; ++i) handles.insert(open());
    EXPECT_EQ(handles.size(), 10000u);
    EXPECT_EQ(handles.count(CK_INVALID_HANDLE), 0u);

    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    EXPECT_EQ(openSession(module_, 8, CKF_SERIAL_SESSION, &session), CKR_SESSION_COUNT);
    CK_TOKEN_INFO token;
    ASSERT_EQ(getTokenInfo(module_, 8, &token), CKR_OK);
    EXPECT_EQ(token.ulSessionCount, 10000u);

    ASSERT_EQ(closeSession(module_, *handles.begin()), CKR_OK);
    EXPECT_EQ(openSession(module_, 8, CKF_SERIAL_SESSION, &session), CKR_OK);
}

TEST_F(SessionFunctions, OneLoginServesEverySessionUntilTheLastIsClosed) {
    const CK_SESSION_HANDLE first = open();
    const CK_SESSION_HANDLE second = open();
    // A wrong PIN leaves every session public.
    EXPECT_EQ(login(module_, first, 1), CKR_PIN_INCORRECT);
    EXPECT_EQ(stateOf(module_, second), CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(login(module_, first, 0), CKR_OK);
    // The login belongs to the module, so once one session logs in, every session is in the user
    // state and any further login is refused.
    EXPECT_EQ(login(module_, second, 0), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(login(module_, second, 4), CKR_USER_ALREADY_LOGGED_IN);  // before the PIN check
    EXPECT_EQ(stateOf(module_, second), CKS_RO_USER_FUNCTIONS);

    EXPECT_EQ(closeSession(module_, first), CKR_OK);
    // Closing one session keeps the login while another is open; closing the last one logs out.
    EXPECT_EQ(stateOf(module_, second), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(closeSession(module_, first), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(closeSession(module_, second), CKR_OK);
    EXPECT_FALSE(module_.loggedIn());

    const CK_SESSION_HANDLE third = open();
    EXPECT_EQ(stateOf(module_, third), CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(logout(module_, third), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(login(module_, third, 0), CKR_OK);
    EXPECT_EQ(logout(module_, third), CKR_OK);
    EXPECT_EQ(stateOf(module_, third), CKS_RO_PUBLIC_SESSION);
}

TEST_F(SessionFunctions, CloseAllSessionsLogsOut) {
    const CK_SESSION_HANDLE session = open();
    open();
    ASSERT_EQ(login(module_, session, 0), CKR_OK);
    // Closing all sessions of the slot also ends the login.
    EXPECT_EQ(closeAllSessions(module_, 8), CKR_OK);
    EXPECT_EQ(module_.sessionCount(), 0u);
    EXPECT_FALSE(module_.loggedIn());
    EXPECT_EQ(closeSession(module_, session), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(SessionFunctions, FinalizeAndInitializeKeepSessionsAndLogin) {
    const CK_SESSION_HANDLE session = open();
    ASSERT_EQ(login(module_, session, 0), CKR_OK);
    // After finalize the sessions and the login remain, but calls answer
    // CKR_CRYPTOKI_NOT_INITIALIZED until initialize brings the same session back, still logged in.
    ASSERT_EQ(finalize(module_, nullptr), CKR_OK);
    CK_SESSION_INFO info;
    EXPECT_EQ(getSessionInfo(module_, session, &info), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(login(module_, session, 0), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(closeSession(module_, session), CKR_CRYPTOKI_NOT_INITIALIZED);
    ASSERT_EQ(initialize(module_, nullptr), CKR_OK);
    EXPECT_EQ(stateOf(module_, session), CKS_RO_USER_FUNCTIONS);
}

TEST_F(SessionFunctions, OperationStateCannotBeSavedOrRestored) {
    const CK_SESSION_HANDLE session = open();
    CK_ULONG length = 0;
    // Saving is refused as unsaveable and restoring as an invalid saved state; a null length or a
    // bad handle is reported instead.
    EXPECT_EQ(getOperationState(module_, session, &length), CKR_STATE_UNSAVEABLE);
    EXPECT_EQ(getOperationState(module_, session, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(getOperationState(module_, session + 1, &length), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(setOperationState(module_, session), CKR_SAVED_STATE_INVALID);
    EXPECT_EQ(setOperationState(module_, session + 1), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(SessionFunctions, ASessionHoldsTheIdentityLoadedWhenItWasOpened) {
    identity_ = std::make_shared<model::Zentrak>();
    const CK_SESSION_HANDLE session = open();
    identity_ = nullptr;
    const CK_SESSION_HANDLE without = open();
    // Each session keeps the identity_ current when it was opened; clearing identity_ later does
    // not reach it.
    EXPECT_NE(module_.view(session).session->identity, nullptr);
    EXPECT_EQ(module_.view(without).session->identity, nullptr);
}

}  // namespace
}  // namespace zentrak::provider::pkcs11::test
