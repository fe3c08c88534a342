#pragma once
// Lists the phones of an identity code, for linking and for maintenance, and holds the hierarchy item
// chosen on the screen.
#include <QObject>
#include <QPointer>
#include <QString>

#include "zentrak/app/HierarchyItemModel.h"
#include "zentrak/app/IdentityPointer.h"
#include "zentrak/model/DeviceAuthorization.h"

namespace zentrak::app {

class FoundDevicesModel;
class HierarchyListModel;
class MaintenanceDevicesModel;
class VerificationConnectionServer;

class RegistrationModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorChanged)
    Q_PROPERTY(zentrak::app::HierarchyItemModel* hierarchyItemModel READ hierarchyItemModel WRITE
                   setHierarchyItemModel NOTIFY hierarchyItemModelChanged)

public:
    RegistrationModel(FoundDevicesModel* foundDevicesModel, MaintenanceDevicesModel* maintenanceDevicesModel,
                      VerificationConnectionServer* connectionServer, HierarchyListModel* hierarchyListModel,
                      QObject* parent = nullptr);
    // Waits for a running job first.
    ~RegistrationModel() override;

    QString errorMessage() const { return errorMessage_; }
    void setErrorMessage(const QString& value);
    HierarchyItemModel* hierarchyItemModel() const { return hierarchyItemModel_; }
    void setHierarchyItemModel(HierarchyItemModel* item);

signals:
    void requestRegistrationFinished();
    void requestMaintenanceFinished();
    void devicesRegistered();
    void errorChanged();
    void offLineServer(bool value);
    void hierarchyItemModelChanged();

public slots:
    // Starts the job that lists the phones for linking.
    void requestRegistration();
    // Starts the job that lists the phones for a maintenance.
    void requestMaintenanceDevices();
    void afterDevicesRegistration();
    void resetThisModel();
    void notifyNewItemModel();
    void setPtrZentrak(zentrak::model::Zentrak* ptrZentrak);

private:
    enum class Listing { Linking, Maintenance };
    void startListing(Listing listing);
    void finishListing(Listing listing, const zentrak::model::AuthorizableDevicesResult& result);
    void failListing(Listing listing, const QString& text);
    void emitListingFinished(Listing listing);

    FoundDevicesModel* foundDevicesModel_;
    MaintenanceDevicesModel* maintenanceDevicesModel_;
    HierarchyListModel* hierarchyListModel_;
    QPointer<HierarchyItemModel> hierarchyItemModel_;
    QString errorMessage_;
    zentrak::model::Zentrak* ptrZentrak_ = nullptr;
};

}  // namespace zentrak::app
