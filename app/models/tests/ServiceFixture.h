#pragma once
// A fresh root whose settings point at the fake Tarvium desktop service and the fake Lumora, a fake
// clock so that polling takes no real time, and the eleven models wired as the program wires them.
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>

#include "ModelsTestSupport.h"
#include "zentrak/app/DesktopModels.h"
#include "zentrak/model/IdentityFile.h"
#include "zentrak/model/Text.h"
#include "zentrak/testing/FakeClock.h"
#include "zentrak/testing/FakeLumora.h"
#include "zentrak/testing/FakeTarvium.h"
#include "zentrak/testing/TempRoot.h"

namespace zentrak::app::test {

struct ServiceFixture {
    ServiceFixture() { useServiceSettings(tarvium.settingsText() + lumora.settingsText()); }
    ~ServiceFixture() {
        models.reset();
        zentrak::model::forgetServiceAddresses();
    }

    // Registers this computer through the installation model; the new identity.
    zentrak::model::Zentrak* registerComputer() {
        QSignalSpy handedOver(models->installationModel.get(), &InstallationModel::ptrZentrakChanged);
        models->installationModel->setupNewConfiguration();
        settle();
        if (handedOver.isEmpty()) return nullptr;
        return handedOver.last().at(0).value<zentrak::model::Zentrak*>();
    }

    std::string installationCode(zentrak::model::Zentrak& identity) const {
        return zentrak::model::toNarrow(identity.activePavistoInstallation().InstallationCode);
    }

    // A phone of the default identity (CPF 12345678909) with a quick key.
    zentrak::testing::FakePhone addPhone(const std::string& name, bool linkedTo = false,
                                         zentrak::model::Zentrak* identity = nullptr) {
        zentrak::testing::FakePhoneSpec spec;
        spec.deviceName = name;
        spec.keyBits = 1024;
        const zentrak::testing::FakePhone phone = tarvium.addPhone(spec);
        if (linkedTo && identity) tarvium.linkPhone(installationCode(*identity), phone.deviceCode);
        return phone;
    }

    // The hierarchy form of "CPF" with the default identity typed.
    HierarchyItemModel* typedCpf() {
        HierarchyListModel& list = *models->hierarchyListModel;
        for (int row = 0; row < list.rowCount(); ++row) {
            HierarchyItemModel* item = list.at(static_cast<uint>(row));
            if (item->code() == QLatin1String("CPF")) {
                item->setIdentityCode1(QStringLiteral("12345678909"));
                return item;
            }
        }
        return nullptr;
    }

    zentrak::testing::TempRoot root;
    zentrak::testing::FakeClockScope clock;
    zentrak::testing::FakeTarvium tarvium;
    zentrak::testing::FakeLumora lumora;
    std::unique_ptr<DesktopModels> models = std::make_unique<DesktopModels>();
};

// The order in which signals of several objects were emitted, by the names given to watch.
class SignalLog : public QObject {
public:
    template <typename Sender, typename Signal>
    void watch(Sender* sender, Signal signal, const QString& name) {
        QObject::connect(sender, signal, this, [this, name] { names << name; });
    }
    QStringList names;
};

}  // namespace zentrak::app::test
