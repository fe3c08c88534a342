/*
 * Owns every model the screens use and wires them together. Each member receives pointers to
 * models built before it. One VerificationConnectionServer is shared by all the models that report
 * the network condition. The constructor connects InstallationModel's ptrZentrakChanged to each
 * model's setPtrZentrak, so a single emit in handOver passes the identity to all of them.
 * contextProperties names the objects for the screens, and the destructor waits for the running
 * JobSlot job before any model is destroyed.
 */
#include "zentrak/app/DesktopModels.h"

#include <type_traits>

#include "zentrak/app/JobSlot.h"

namespace zentrak::app {

// Members initialize in the order the class declares them, not the order written here. That
// declaration order must therefore keep each model after the ones it is handed.
DesktopModels::DesktopModels()
    : versionVerifier(std::make_unique<VersionVerifier>()),
      proxyConfigModel(std::make_unique<ProxyConfigModel>()),
      verificationConnectionServer(std::make_unique<VerificationConnectionServer>()),
      hierarchyListModel(std::make_unique<HierarchyListModel>(verificationConnectionServer.get())),
      foundDevicesModel(std::make_unique<FoundDevicesModel>(verificationConnectionServer.get())),
      maintenanceDevicesModel(std::make_unique<MaintenanceDevicesModel>(verificationConnectionServer.get())),
      registrationModel(
          std::make_unique<RegistrationModel>(foundDevicesModel.get(), maintenanceDevicesModel.get(),
                                              verificationConnectionServer.get(), hierarchyListModel.get())),
      keyGroupToBeUnregisteredModel(
          std::make_unique<KeyGroupToBeUnregisteredModel>(verificationConnectionServer.get())),
      certificatesTableModel(std::make_unique<CertificatesTableModel>(
          registrationModel.get(), keyGroupToBeUnregisteredModel.get(), verificationConnectionServer.get())),
      installationModel(
          std::make_unique<InstallationModel>(certificatesTableModel.get(), hierarchyListModel.get())),
      lumoraRegistration(std::make_unique<LumoraRegistration>(verificationConnectionServer.get(),
                                                              certificatesTableModel.get(),
                                                              keyGroupToBeUnregisteredModel.get())) {
    InstallationModel* sender = installationModel.get();
    // The generic lambda takes the receiver's class from its pointer type, so one call connects
    // each model's own setPtrZentrak.
    const auto handTo = [sender](auto* receiver) {
        using Receiver = std::remove_pointer_t<decltype(receiver)>;
        QObject::connect(sender, &InstallationModel::ptrZentrakChanged, receiver, &Receiver::setPtrZentrak);
    };
    handTo(versionVerifier.get());
    handTo(proxyConfigModel.get());
    handTo(hierarchyListModel.get());
    handTo(foundDevicesModel.get());
    handTo(maintenanceDevicesModel.get());
    handTo(registrationModel.get());
    handTo(keyGroupToBeUnregisteredModel.get());
    handTo(certificatesTableModel.get());
    handTo(lumoraRegistration.get());
    // InstallationModel receives its own signal too, so it also stores the identity it announces.
    handTo(installationModel.get());
}

DesktopModels::~DesktopModels() {
    // Runs before the members are destroyed, so a job that captured a model finishes while that
    // model still exists.
    JobSlot::wait();
}

void DesktopModels::handOver(zentrak::model::Zentrak* identity) {
    // Emitting from here sends the identity to every model connected in the constructor.
    emit installationModel->ptrZentrakChanged(identity);
}

void DesktopModels::handOver(const IdentityAtStart& start) {
    // The identity, which may be null, goes out before the error, so the models already hold it
    // when the error is shown.
    handOver(start.identity);
    if (!start.error.isEmpty()) installationModel->reportUnreadableIdentity(start.error);
}

std::vector<std::pair<const char*, QObject*>> DesktopModels::contextProperties() const {
    // These are the names the screens look up; renaming one here breaks the screen that uses it.
    return {{"versionVerifier", versionVerifier.get()},
            {"proxyConfigModel", proxyConfigModel.get()},
            {"keyGroupToBeUnregisteredModel", keyGroupToBeUnregisteredModel.get()},
            {"certificatesTableModel", certificatesTableModel.get()},
            {"foundDevicesModel", foundDevicesModel.get()},
            {"installationModel", installationModel.get()},
            {"registrationModel", registrationModel.get()},
            {"maintenanceDeviceModel", maintenanceDevicesModel.get()},
            {"verificationConnectionServer", verificationConnectionServer.get()},
            {"hierarchyListModel", hierarchyListModel.get()},
            {"lumoraRegistration", lumoraRegistration.get()}};
}

}  // namespace zentrak::app
