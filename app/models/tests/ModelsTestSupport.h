#pragma once
// Shared by the models' tests: letting jobs and their reports run to the end, and service settings.
#include <QCoreApplication>
#include <string>

#include "zentrak/app/JobSlot.h"
#include "zentrak/model/Paths.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/testing/TempRoot.h"

namespace zentrak::app::test {

// Waits for the running job and delivers what it reported, until no job runs and several rounds in a
// row found nothing new (a report may start the next job, which may end before it is seen running).
inline void settle() {
    for (int quietRounds = 0; quietRounds < 5;) {
        JobSlot::wait();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        quietRounds = JobSlot::busy() ? 0 : quietRounds + 1;
    }
}

// Writes the machine settings file of the current root and makes the model read it again.
inline void useServiceSettings(const std::string& settingsText) {
    zentrak::testing::writeTextFile(zentrak::model::applicationConfigPath(), settingsText);
    zentrak::model::forgetServiceAddresses();
}

// A fresh root whose settings name a Tarvium desktop service that no test reaches.
struct OfflineSettingsRoot {
    OfflineSettingsRoot() { useServiceSettings("tarvium.url = https://tarvium.test/\n"); }
    ~OfflineSettingsRoot() { zentrak::model::forgetServiceAddresses(); }
    zentrak::testing::TempRoot root;
};

}  // namespace zentrak::app::test
