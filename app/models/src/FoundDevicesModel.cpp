/*
 * Lists the devices found for registration and runs their authorization. setDevices or
 * clearDevices store the devices and emit devicesFound, which the constructor wires to
 * populateFoundDevices to rebuild the rows. registerWithDevices sends the marked rows to the
 * active Pavisto installation in a JobSlot job. Each name reported during the wait is appended to
 * listWaiting on the GUI side. finishAuthorization turns the outcome into error texts, the offline
 * flag and devicesRegistered. cancelRequested_ is shared with the job, which polls it.
 */
#include "zentrak/app/FoundDevicesModel.h"

#include "zentrak/app/AuthorizationProgress.h"
#include "zentrak/app/JobSlot.h"
#include "zentrak/app/PropertyAssign.h"
#include "zentrak/app/QtText.h"
#include "zentrak/app/VerificationConnectionServer.h"
#include "zentrak/model/Exceptions.h"

namespace zentrak::app {

using zentrak::model::NetworkCondition;

namespace {

const char* const kRegistrationError = "Erro ao tentar efetuar o registro dos dispositivos selecionados.\n";

}  // namespace

FoundDevicesModel::FoundDevicesModel(VerificationConnectionServer* connectionServer, QObject* parent)
    : QAbstractTableModel(parent) {
    connect(this, &FoundDevicesModel::devicesFound, this, &FoundDevicesModel::populateFoundDevices);
    connect(this, &FoundDevicesModel::offLineServer, connectionServer,
            &VerificationConnectionServer::setOffLine);
}

FoundDevicesModel::~FoundDevicesModel() {
    // Setting the flag first lets a waiting job see the cancellation, so the wait below can end.
    cancelRequested_ = true;
    JobSlot::wait();
}

int FoundDevicesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FoundDevicesModel::columnCount(const QModelIndex& parent) const {
    // Two columns are announced, but data answers by role alone.
    return parent.isValid() ? 0 : 2;
}

QVariant FoundDevicesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return QVariant();
    const DeviceRow& row = rows_[static_cast<size_t>(index.row())];
    switch (role) {
        case MarkToSyncRole:
            return row.markToSync;
        case DeviceNameRole:
            return shownDeviceName(row.device);
        case EnabledItemRole:
            return row.enabledItem;
        default:
            return QVariant();
    }
}

QHash<int, QByteArray> FoundDevicesModel::roleNames() const {
    return {{MarkToSyncRole, "markToSync"}, {DeviceNameRole, "deviceName"}, {EnabledItemRole, "enabledItem"}};
}

void FoundDevicesModel::setErrorMessage(const QString& value) {
    assignProperty(this, errorMessage_, value, &FoundDevicesModel::errorChanged);
}
void FoundDevicesModel::setErrorListDevices(const QString& value) {
    assignProperty(this, errorListDevices_, value, &FoundDevicesModel::errorChanged);
}
void FoundDevicesModel::setIsError(bool value) {
    assignProperty(this, isError_, value, &FoundDevicesModel::errorChanged);
}
void FoundDevicesModel::setListWaiting(const QString& value) {
    // This property is announced with confirmDevice, not errorChanged.
    assignProperty(this, listWaiting_, value, &FoundDevicesModel::confirmDevice);
}

void FoundDevicesModel::setHierarchyItemModel(HierarchyItemModel* item) {
    hierarchyItemModel_ = item;
}

void FoundDevicesModel::setDevices(const std::vector<zentrak::model::AuthorizableDevice>& devices) {
    devices_ = devices;
    emit devicesFound();
}

void FoundDevicesModel::clearDevices() {
    devices_.clear();
    emit devicesFound();
}

void FoundDevicesModel::appendListWaiting(const QString& name) {
    appendWaitingLine(listWaiting_, name);
    emit confirmDevice();
}

void FoundDevicesModel::populateFoundDevices() {
    beginResetModel();
    rows_.clear();
    for (const zentrak::model::AuthorizableDevice& device : devices_)
        rows_.push_back(DeviceRow{device, !device.alreadyExist, !device.alreadyExist});
    endResetModel();
    // Lets the screen reread getAnyDeviceSelected after the rows change.
    emit markChanged();
}

void FoundDevicesModel::updateStatus(int index, bool checked) {
    // An index outside the rows is ignored.
    if (index < 0 || index >= rowCount()) return;
    rows_[static_cast<size_t>(index)].markToSync = checked;
    // The whole row is reported changed, for the mark role only.
    emit dataChanged(this->index(index, 0), this->index(index, columnCount() - 1), {MarkToSyncRole});
    emit markChanged();
}

bool FoundDevicesModel::getAnyDeviceSelected() {
    for (const DeviceRow& row : rows_)
        if (row.markToSync) return true;
    return false;
}

void FoundDevicesModel::registerWithDevices() {
    std::vector<zentrak::model::AuthorizableDevice> devices;
    for (const DeviceRow& row : rows_)
        if (row.markToSync) devices.push_back(row.device);
    // Without a hierarchy item, a default query is sent.
    const zentrak::model::IdentityQuery query =
        hierarchyItemModel_ ? hierarchyItemModel_->identityQuery() : zentrak::model::IdentityQuery{};
    zentrak::model::Zentrak* identity = ptrZentrak_;
    // Waiting before the list and the flag are reset keeps an earlier job from appending to the
    // new list or losing its own cancellation.
    JobSlot::wait();
    // An empty name restarts the waiting list.
    appendListWaiting(QString());
    cancelRequested_ = false;
    JobSlot::start(
        [this, identity, query, devices] {
            // Throwing sends a missing identity down the failing path, which shows the
            // registration error.
            if (!identity) throw zentrak::model::ActiveInstallationNotFound("Pavisto");
            // The first callback reads cancelRequested_, so cancelWaiting and the destructor can
            // stop the wait.
            const zentrak::model::AuthorizationResult result =
                identity->activePavistoInstallation().waitForAuthorization(
                    query, devices, zentrak::model::kLinkDevices, [this] { return cancelRequested_.load(); },
                    [this](const std::u16string& name) {
                        // Each name is converted in the job and appended on the GUI side, where
                        // listWaiting_ lives.
                        reportToGui(this, [this, name = fromWide(name)] { appendListWaiting(name); });
                    });
            reportToGui(this, [this, result] { finishAuthorization(result); });
        },
        [this](const QString& text) {
            // Only the message is set; isError_ and the device list keep their earlier values.
            reportToGui(this, [this, text] {
                errorMessage_ = QString::fromUtf8(kRegistrationError) + text;
                emit errorChanged();
            });
        });
}

void FoundDevicesModel::finishAuthorization(const zentrak::model::AuthorizationResult& result) {
    // Any condition other than ONLINE shows the offline notice.
    emit offLineServer(result.condition != NetworkCondition::ONLINE);
    if (!result.message.empty()) {
        errorMessage_ = QString::fromUtf8(kRegistrationError) + fromUtf8(result.message);
        emit errorChanged();
    }
    // devicesRegistered is emitted only when the service was reached.
    if (result.condition == NetworkCondition::ONLINE) emit devicesRegistered();
    // With no waits, this message replaces any earlier one, and the summary below then reads as
    // completed with no error.
    if (result.waits.empty()) {
        errorMessage_ = QStringLiteral("Nenhum dispositivo autorizado");
        emit errorChanged();
    }
    const AuthorizationSummary summary = summarize(result.waits);
    // The summary fields are set together and announced once.
    errorListDevices_ = summary.text;
    isError_ = summary.isError;
    emit errorChanged();
}

void FoundDevicesModel::resetError() {
    errorMessage_.clear();
    emit errorChanged();
}

void FoundDevicesModel::cancelWaiting() {
    // Only raises the flag; the job ends the next time the wait polls it.
    cancelRequested_ = true;
}

void FoundDevicesModel::setPtrZentrak(zentrak::model::Zentrak* ptrZentrak) {
    // Only stored; it is read by the next registerWithDevices.
    ptrZentrak_ = ptrZentrak;
}

}  // namespace zentrak::app
