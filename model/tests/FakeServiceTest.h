#pragma once
// Tests against a fake service (FakeTarvium, FakeLumora): a fresh root whose settings point at the fake,
// a fake clock so that polling takes no real time, and an installation key made at test time.
#include <gtest/gtest.h>

#include "zentrak/model/InstallationKeySigner.h"
#include "zentrak/model/Paths.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/model/Zentrak.h"
#include "zentrak/testing/FakeClock.h"
#include "zentrak/testing/TempRoot.h"
#include "zentrak/testing/TestCertificates.h"

namespace zentrak::model::test {

template <typename FakeService>
class FakeServiceTest : public ::testing::Test {
protected:
    FakeServiceTest() {
        zentrak::testing::writeTextFile(applicationConfigPath(), fake.settingsText());
        forgetServiceAddresses();
    }
    ~FakeServiceTest() override {
        setInstallationKeySigner(nullptr);  // the one the fixture or a test installed
        forgetServiceAddresses();
    }

    zentrak::testing::TempRoot root;
    zentrak::testing::FakeClockScope clock;
    zentrak::testing::KeyPtr key = zentrak::testing::generateRsaKey(1024);
    FakeService fake;
    Zentrak zentrak;
};

}  // namespace zentrak::model::test
