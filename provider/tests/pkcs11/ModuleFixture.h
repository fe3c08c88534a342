#pragma once
// A module of its own for each test, initialised, whose sessions load the identity that the test
// chooses (none by default).
#include <gtest/gtest.h>

#include <memory>

#include "pkcs11/Pkcs11Module.h"
#include "zentrak/model/Zentrak.h"
#include "zentrak/testing/TempRoot.h"

namespace zentrak::provider::pkcs11::test {

class ModuleTest : public ::testing::Test {
protected:
    ModuleTest() : module_([this] { return identity_; }) { module_.initialize(); }

    // Opens a session (serial, read-only) and expects success.
    CK_SESSION_HANDLE open() {
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        EXPECT_EQ(module_.openSession(session), CKR_OK);
        return session;
    }

    zentrak::testing::TempRoot root_;
    std::shared_ptr<model::Zentrak> identity_;
    Pkcs11Module module_;
};

}  // namespace zentrak::provider::pkcs11::test
