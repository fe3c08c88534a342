/*
 * Holds the phones listed for one identity code as devices, with a display row for each, the index
 * of the reference phone and the phones still waiting for confirmation. The form's item is held
 * only weakly, and the identity pointer is never owned. Each background job's outcome reaches the
 * private finish and fail pair for that job, and those emit the signals the screens follow. The
 * destructor waits for a running job, so the job never outlives the fields it uses.
 */
#pragma once
// The phones of an identity for a maintenance: the reference phone chosen in the combo box, its push
// authorisation, the phones marked for removal and the job that sends the maintenance.
#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <vector>

#include "zentrak/app/DeviceRow.h"
#include "zentrak/app/HierarchyItemModel.h"
#include "zentrak/app/IdentityPointer.h"

namespace zentrak::app {

// A declaration is enough here because the constructor only takes a pointer to it.
class VerificationConnectionServer;

class MaintenanceDevicesModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool existDeviceMaintenance READ getExistDeviceMaintenance NOTIFY markChanged)
    Q_PROPERTY(bool existAnyDeviceMaintenance READ getExistAnyDeviceMaintenance NOTIFY markChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorChanged)
    Q_PROPERTY(QString errorListDevices READ errorListDevices WRITE setErrorListDevices NOTIFY errorChanged)
    Q_PROPERTY(bool isError READ isError WRITE setIsError NOTIFY errorChanged)
    Q_PROPERTY(QString listWaiting READ listWaiting WRITE setListWaiting NOTIFY confirmDevice)

public:
    // The roles start above Qt::UserRole, so they cannot clash with Qt's own roles; roleNames
    // gives them their QML names.
    enum Roles { DeviceNameRole = Qt::UserRole + 1, DeviceCodeRole, MarkToSyncRole, EnabledItemRole };
    // maintenanceDevices(status)
    enum Status { Failed = 1, Sending = 2, Answered = 3 };

    explicit MaintenanceDevicesModel(VerificationConnectionServer* connectionServer,
                                     QObject* parent = nullptr);
    // Waits for a running job first.
    ~MaintenanceDevicesModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString errorMessage() const { return errorMessage_; }
    QString errorListDevices() const { return errorListDevices_; }
    bool isError() const { return isError_; }
    QString listWaiting() const { return listWaiting_; }
    void setErrorMessage(const QString& value);
    void setErrorListDevices(const QString& value);
    void setIsError(bool value);
    void setListWaiting(const QString& value);

    // The item is held through a QPointer, which reads null once the item is destroyed, so this
    // model never reads a freed form.
    void setHierarchyItemModel(HierarchyItemModel* item);
    void setDevices(const std::vector<zentrak::model::AuthorizableDevice>& devices);
    void clearDevices();
    void appendListWaiting(const QString& name);

signals:
    void devicesFound();
    void markChanged();
    void errorChanged();
    void confirmDevice();
    void pushAuthenticationDeviceFinished(bool isOk);
    void maintenanceDevices(int status);
    void configureIndexCombo(int indice);
    void offLineServer(bool value);
    void selectTabIndex();
    void maintenanceFinish();

public slots:
    void populateFoundDevices();
    void configureItemIndexCombo(int index);
    bool getExistDeviceMaintenance();
    // Starts the authorisation job of the reference phone.
    void pushMainteanceAuthenticationDevice();
    // Marks or unmarks the phone at index for removal; the existence properties, which notify
    // through markChanged, depend on these marks.
    void updateStatus(int index, bool checked);
    // Starts the maintenance job for the marked phones.
    void maintenanceWithDevices();
    void resetError();
    bool getExistAnyDeviceMaintenance();
    void initTabIndex();
    void finishMaintenance();
    void setPtrZentrak(zentrak::model::Zentrak* ptrZentrak);

private:
    // Every row removable, the reference row not (both unmarked).
    void chooseReference(int index);
    void finishAuthorization(const zentrak::model::AuthorizationResult& result);
    void failAuthorization(const QString& text);
    void finishMaintenanceRequest(const zentrak::model::MaintenanceResult& result);
    void failMaintenanceRequest(const QString& text);

    QPointer<HierarchyItemModel> hierarchyItemModel_;
    // This has the same type that HierarchyItemModel::identityQuery returns: the checked codes
    // joined with "&" plus the hierarchy's code.
    zentrak::model::IdentityQuery identityQuery_;
    std::vector<zentrak::model::AuthorizableDevice> devices_;
    std::vector<DeviceRow> rows_;
    std::vector<zentrak::model::AuthorizationWait> authorizationWaits_;
    // The reference row starts at the first row until the combo box chooses another.
    int selectedIndex_ = 0;
    QString errorMessage_;
    QString errorListDevices_;
    QString listWaiting_;
    bool isError_ = false;
    // This model does not own the identity; IdentityPointer keeps every identity alive until the
    // process ends, so the pointer stays usable after a newer identity replaces it.
    zentrak::model::Zentrak* ptrZentrak_ = nullptr;
};

}  // namespace zentrak::app
