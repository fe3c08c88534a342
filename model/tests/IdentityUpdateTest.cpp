// Saves apply their change to the identity file as it is when they save, so that saves of other
// processes in between are kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "ModelTestSupport.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/HierarchyRefresh.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/Text.h"
#include "zentrak/testing/WithoutRights.h"

namespace zentrak::model {
namespace {

using namespace test;

// One installation of the configured service with two phones.
std::unique_ptr<Zentrak> identityWithTwoPhones() {
    // Every test starts from this identity as saved by SetUp: one Pavisto installation with two
    // devices, which the rename tests address as indexes 0 and 1.
    auto zentrak = std::make_unique<Zentrak>();
    zentrak->PrivateKeyReference = u"zentrak-key";
    PavistoInstallation installation;
    installation.TargetUrl = serviceBaseUrl();
    installation.InstallationCode = u"inst-1";
    for (const char16_t* hash : {u"aa11", u"bb22"}) {
        auto device = std::make_shared<Device>();
        device->Hash = hash;
        device->LocalName = std::u16string(u"Celular ") + hash;
        installation.Devices.devices.push_back(device);
    }
    zentrak->PavistoInstallations.push_back(installation);
    zentrak->setOwner();
    return zentrak;
}

std::unique_ptr<Zentrak> readBack() {
    // The HierarchyRefreshSuspended object stays alive for the whole load; the changed flag the
    // load sets is discarded.
    const HierarchyRefreshSuspended noRefresh;
    bool changed = false;
    return loadIdentityFile(changed);
}

class IdentityUpdateTest : public ::testing::Test {
protected:
    // Service settings are written before the identity is saved. The fixture members below are
    // constructed before gtest calls SetUp, so both files land in this test's temp root.
    void SetUp() override {
        writeServiceSettings();
        saveIdentityFile(*identityWithTwoPhones());
    }

    zentrak::testing::TempRoot root;
    StrategyScope strategies;
};

TEST_F(IdentityUpdateTest, ThreeProcessesSavingFortyTimesEachLoseNothing) {
    constexpr int kProcesses = 3;
    constexpr int kSaves = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // Each child inherits the fixture, so all three processes update the same identity file in
        // the same temp root.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // In the child, any exception turns into exit status 1. _exit ends the child without
        // running the copied fixture's destructors or gtest's own exit handling.
        if (child == 0) {
            int status = 0;
            try {
                for (int i = 0; i < kSaves; ++i) {
                    const Zentrak empty;
                    // An empty Zentrak is passed and the change is made on current. Each change
                    // appends one Lumora installation whose UserID is unique per process and
                    // round, for example p=2, i=7 gives p2-7, so a lost save shows up as a missing
                    // id.
                    updateIdentityFile(empty, [&](Zentrak& current) {
                        auto installation = LumoraInstallation::create();
                        installation->UserID = toWide("p" + std::to_string(p) + "-" + std::to_string(i));
                        current.LumoraInstallations.push_back(installation);
                    });
                }
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        // If waitpid fails, status stays -1, which does not count as a normal exit, so the
        // expectation fails.
        int status = -1;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::unique_ptr<Zentrak> saved = readBack();
    std::set<std::u16string> users;
    for (const auto& installation : saved->LumoraInstallations) users.insert(installation->UserID);
    // The set merges duplicates, so exactly 3 × 40 = 120 distinct ids must survive. The next check
    // confirms the two devices from SetUp were not dropped by any of the 120 updates.
    EXPECT_EQ(users.size(), static_cast<size_t>(kProcesses * kSaves));
    EXPECT_EQ(saved->PavistoInstallations.at(0).Devices.devices.size(), 2u);
}

TEST_F(IdentityUpdateTest, TwoIdentitiesLoadedAtOnceKeepEachOthersChanges) {
    // Both copies are loaded before either change. Each rename is checked in a fresh read, so the
    // desktop's rename of device 0 must not be undone by the provider's later rename of device 1
    // from its older copy.
    const std::unique_ptr<Zentrak> desktop = readBack();
    const std::unique_ptr<Zentrak> provider = readBack();
    ASSERT_TRUE(
        desktop->renameKeyGroup(*desktop->activePavistoInstallation().Devices.devices[0], u"Trabalho"));
    ASSERT_TRUE(provider->renameKeyGroup(*provider->activePavistoInstallation().Devices.devices[1], u"Casa"));
    provider->resetSyncState();

    const std::unique_ptr<Zentrak> saved = readBack();
    const auto& devices = saved->activePavistoInstallation().Devices.devices;
    EXPECT_EQ(devices.at(0)->LocalName, u"Trabalho");
    EXPECT_EQ(devices.at(1)->LocalName, u"Casa");
}

// The refresh talks to the network while another process saves; its write-back changes only the
// hierarchy catalogue.
TEST_F(IdentityUpdateTest, AHierarchyRefreshWritesBackOnlyTheCatalogue) {
    // The hook runs inside loadIdentity below. It changes only the Hierarchies fields and sets
    // changed, which is what makes the load write the catalogue back.
    setHierarchyRefresh([](PavistoInstallation& installation, bool& changed) {
        const std::unique_ptr<Zentrak> other = readBack();
        other->renameKeyGroup(*other->activePavistoInstallation().Devices.devices[0], u"Renomeado");
        installation.Hierarchies.FutureVersion.VersionString = u"9.9";
        installation.Hierarchies.Expires = 77;
        changed = true;
    });
    const std::unique_ptr<Zentrak> loaded = loadIdentity();
    // The hook is cleared right after the load, so nothing later in the test runs it again.
    setHierarchyRefresh(nullptr);

    const std::unique_ptr<Zentrak> saved = readBack();
    PavistoInstallation& installation = saved->activePavistoInstallation();
    // The rename made inside the hook must survive the load's write-back, together with the two
    // catalogue values the hook set.
    EXPECT_EQ(installation.Devices.devices.at(0)->LocalName, u"Renomeado");
    EXPECT_EQ(installation.Hierarchies.FutureVersion.VersionString, u"9.9");
    EXPECT_EQ(installation.Hierarchies.Expires, 77u);
}

TEST_F(IdentityUpdateTest, AnUnreadableFileIsAnErrorNotAMissingOne) {
    // Mode 0 removes all permission bits. Root ignores them, so when the effective uid is 0 the
    // load runs through runWithoutMachineRights instead.
    ASSERT_EQ(::chmod(identityFilePath().c_str(), 0), 0);
    const auto load = []() -> std::string {
        try {
            bool changed = false;
            loadIdentityFile(changed);
            return "loaded";
        } catch (const BaseException& error) {
            return error.what();
        }
    };
    const std::string result = ::geteuid() == 0 ? zentrak::testing::runWithoutMachineRights(load) : load();
    ::chmod(identityFilePath().c_str(), 0600);
    // The message carries the system error text, showing the denied read is reported rather than
    // treated as a missing file.
    EXPECT_EQ(result, "Erro ao carregar arquivo de configuração: Permission denied");
}

}  // namespace
}  // namespace zentrak::model
