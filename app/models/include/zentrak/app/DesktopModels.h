#pragma once
// The eleven objects that the QML screens bind to, created in their wiring order and destroyed in the
// reverse order, with the identity hand-over: InstallationModel::ptrZentrakChanged reaches every
// model's setPtrZentrak (directly on the GUI thread, queued from elsewhere).
#include <QObject>
#include <memory>
#include <utility>
#include <vector>

#include "zentrak/app/CertificatesTableModel.h"
#include "zentrak/app/FoundDevicesModel.h"
#include "zentrak/app/HierarchyListModel.h"
#include "zentrak/app/IdentityAtStart.h"
#include "zentrak/app/InstallationModel.h"
#include "zentrak/app/KeyGroupToBeUnregisteredModel.h"
#include "zentrak/app/LumoraRegistration.h"
#include "zentrak/app/MaintenanceDevicesModel.h"
#include "zentrak/app/ProxyConfigModel.h"
#include "zentrak/app/RegistrationModel.h"
#include "zentrak/app/VerificationConnectionServer.h"
#include "zentrak/app/VersionVerifier.h"

namespace zentrak::app {

class DesktopModels {
public:
    DesktopModels();
    ~DesktopModels();
    DesktopModels(const DesktopModels&) = delete;
    DesktopModels& operator=(const DesktopModels&) = delete;

    // Hands the identity (null: none) to every model.
    void handOver(zentrak::model::Zentrak* identity);
    // The same with the identity loaded at start; a file that could not be loaded is reported through
    // the installation model.
    void handOver(const IdentityAtStart& start);

    // The root context's properties, in the order they are set.
    std::vector<std::pair<const char*, QObject*>> contextProperties() const;

    // In creation order.
    const std::unique_ptr<VersionVerifier> versionVerifier;
    const std::unique_ptr<ProxyConfigModel> proxyConfigModel;
    const std::unique_ptr<VerificationConnectionServer> verificationConnectionServer;
    const std::unique_ptr<HierarchyListModel> hierarchyListModel;
    const std::unique_ptr<FoundDevicesModel> foundDevicesModel;
    const std::unique_ptr<MaintenanceDevicesModel> maintenanceDevicesModel;
    const std::unique_ptr<RegistrationModel> registrationModel;
    const std::unique_ptr<KeyGroupToBeUnregisteredModel> keyGroupToBeUnregisteredModel;
    const std::unique_ptr<CertificatesTableModel> certificatesTableModel;
    const std::unique_ptr<InstallationModel> installationModel;
    const std::unique_ptr<LumoraRegistration> lumoraRegistration;
};

}  // namespace zentrak::app
