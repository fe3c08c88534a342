/*
 * Declares the table model behind the phone-linking list. setDevices fills the rows, updateStatus
 * marks them, and registerWithDevices starts a background job for the marked phones, whose result
 * comes back through finishAuthorization. Progress and errors reach the screens through the
 * Q_PROPERTY values, with listWaiting growing by one line per awaited phone. cancelRequested_ is
 * the flag shared with the running wait.
 */
#pragma once
// The phones found for linking, marked by the user, and the job that asks the marked phones for their
// authorisation and waits for them.
#include <QAbstractTableModel>
#include <QPointer>
#include <QString>
#include <atomic>
#include <vector>

#include "zentrak/app/DeviceRow.h"
#include "zentrak/app/HierarchyItemModel.h"
#include "zentrak/app/IdentityPointer.h"

namespace zentrak::app {

class VerificationConnectionServer;

class FoundDevicesModel : public QAbstractTableModel {
    Q_OBJECT
    Q_PROPERTY(bool anyDeviceSelected READ getAnyDeviceSelected NOTIFY markChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorChanged)
    Q_PROPERTY(QString errorListDevices READ errorListDevices WRITE setErrorListDevices NOTIFY errorChanged)
    Q_PROPERTY(bool isError READ isError WRITE setIsError NOTIFY errorChanged)
    Q_PROPERTY(QString listWaiting READ listWaiting WRITE setListWaiting NOTIFY confirmDevice)

public:
    // The roles start after Qt::UserRole so they cannot clash with Qt's own roles.
    enum Roles { MarkToSyncRole = Qt::UserRole + 1, DeviceNameRole, EnabledItemRole };

    explicit FoundDevicesModel(VerificationConnectionServer* connectionServer, QObject* parent = nullptr);
    // Cancels a running wait and waits for the job first.
    ~FoundDevicesModel() override;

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

    void setHierarchyItemModel(HierarchyItemModel* item);
    void setDevices(const std::vector<zentrak::model::AuthorizableDevice>& devices);
    void clearDevices();
    void appendListWaiting(const QString& name);

signals:
    void devicesFound();
    void devicesRegistered();
    void markChanged();
    void errorChanged();
    void confirmDevice();
    void offLineServer(bool value);

public slots:
    void populateFoundDevices();
    void updateStatus(int index, bool checked);
    bool getAnyDeviceSelected();
    // Starts the authorisation job for the marked phones.
    void registerWithDevices();
    void resetError();
    void cancelWaiting();
    void setPtrZentrak(zentrak::model::Zentrak* ptrZentrak);

private:
    void finishAuthorization(const zentrak::model::AuthorizationResult& result);

    // QPointer turns null if the hierarchy item is destroyed, so a deleted item is never reached
    // through it.
    QPointer<HierarchyItemModel> hierarchyItemModel_;
    std::vector<zentrak::model::AuthorizableDevice> devices_;
    // Each row pairs a phone with its mark and enabled flags for the view.
    std::vector<DeviceRow> rows_;
    QString errorMessage_;
    QString errorListDevices_;
    // Starts as a single line break, the value an empty name resets the list to through
    // appendWaitingLine.
    QString listWaiting_ = QStringLiteral("\n");
    bool isError_ = false;
    zentrak::model::Zentrak* ptrZentrak_ = nullptr;
    // Atomic because the wait reads it on its own thread while the GUI thread sets it.
    std::atomic<bool> cancelRequested_{false};  // read by the running wait
};

}  // namespace zentrak::app
