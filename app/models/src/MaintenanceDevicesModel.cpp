/*
 * List model of devices offered for maintenance: one row is the reference device and the other
 * rows can be marked. setDevices or clearDevices store the devices and emit devicesFound, which
 * the constructor connects to populateFoundDevices to rebuild the rows.
 * pushMainteanceAuthenticationDevice then asks the reference device for authorization and keeps
 * the returned waits. maintenanceWithDevices sends the marked, enabled devices with the first
 * wait's request code. Each job reports back through reportToGui, and outcomes surface through
 * errorMessage_, errorListDevices_, isError_, the maintenanceDevices states and offLineServer,
 * which the constructor forwards to the connection server.
 */
#include "zentrak/app/MaintenanceDevicesModel.h"

#include "zentrak/app/AuthorizationProgress.h"
#include "zentrak/app/JobSlot.h"
#include "zentrak/app/PropertyAssign.h"
#include "zentrak/app/QtText.h"
#include "zentrak/app/VerificationConnectionServer.h"
#include "zentrak/model/Exceptions.h"

namespace zentrak::app {

using zentrak::model::NetworkCondition;

namespace {

// The texts ending in a newline serve as prefixes, with the service message or exception text
// appended after them.
const char* const kAuthorizationError = "Erro ao tentar efetuar autenticação no dispositivo selecionado.\n";
const char* const kNoAuthorization = "O serviço não devolveu nenhuma solicitação de autorização.";
const char* const kNoReference = "Nenhum dispositivo de referência foi escolhido.";
const char* const kMaintenanceError = "Erro ao tentar efetuar a manutenção dos dispositivos selecionados.\n";
const char* const kMaintenanceOffline =
    "Erro ao tentar efetuar a manutenção dos dispositivos selecionados.\n"
    "Favor verifique sua conexão de rede e tente novamente.\n";

}  // namespace

MaintenanceDevicesModel::MaintenanceDevicesModel(VerificationConnectionServer* connectionServer,
                                                 QObject* parent)
    : QAbstractListModel(parent) {
    connect(this, &MaintenanceDevicesModel::devicesFound, this,
            &MaintenanceDevicesModel::populateFoundDevices);
    connect(this, &MaintenanceDevicesModel::offLineServer, connectionServer,
            &VerificationConnectionServer::setOffLine);
}

MaintenanceDevicesModel::~MaintenanceDevicesModel() {
    JobSlot::wait();
}

// Flat list: any valid parent has no children, so only the root reports rows.
int MaintenanceDevicesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int MaintenanceDevicesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant MaintenanceDevicesModel::data(const QModelIndex& index, int role) const {
    // Rows past the end give an empty QVariant instead of reading outside rows_.
    if (!index.isValid() || index.row() >= rowCount()) return QVariant();
    const DeviceRow& row = rows_[static_cast<size_t>(index.row())];
    switch (role) {
        case DeviceNameRole:
            return shownDeviceName(row.device);
        case DeviceCodeRole:
            return shownDeviceCode(row.device);
        case MarkToSyncRole:
            return row.markToSync;
        case EnabledItemRole:
            return row.enabledItem;
        default:
            return QVariant();
    }
}

QHash<int, QByteArray> MaintenanceDevicesModel::roleNames() const {
    return {{DeviceNameRole, "deviceName"},
            {DeviceCodeRole, "deviceCode"},
            {MarkToSyncRole, "markToSync"},
            {EnabledItemRole, "enabledItem"}};
}

void MaintenanceDevicesModel::setErrorMessage(const QString& value) {
    assignProperty(this, errorMessage_, value, &MaintenanceDevicesModel::errorChanged);
}
void MaintenanceDevicesModel::setErrorListDevices(const QString& value) {
    assignProperty(this, errorListDevices_, value, &MaintenanceDevicesModel::errorChanged);
}
void MaintenanceDevicesModel::setIsError(bool value) {
    assignProperty(this, isError_, value, &MaintenanceDevicesModel::errorChanged);
}
void MaintenanceDevicesModel::setListWaiting(const QString& value) {
    assignProperty(this, listWaiting_, value, &MaintenanceDevicesModel::confirmDevice);
}

void MaintenanceDevicesModel::setHierarchyItemModel(HierarchyItemModel* item) {
    hierarchyItemModel_ = item;
}

void MaintenanceDevicesModel::setDevices(const std::vector<zentrak::model::AuthorizableDevice>& devices) {
    devices_ = devices;
    emit devicesFound();
}

void MaintenanceDevicesModel::clearDevices() {
    devices_.clear();
    emit devicesFound();
}

// confirmDevice fires on every call, including the empty name the authorization job queues first.
void MaintenanceDevicesModel::appendListWaiting(const QString& name) {
    appendWaitingLine(listWaiting_, name);
    emit confirmDevice();
}

// Each row starts unmarked and enabled, then row 0 becomes the reference. With no rows nothing is
// chosen and selectedIndex_ keeps its earlier value, which later readers check against rowCount.
void MaintenanceDevicesModel::populateFoundDevices() {
    beginResetModel();
    rows_.clear();
    for (const zentrak::model::AuthorizableDevice& device : devices_)
        rows_.push_back(DeviceRow{device, false, true});
    endResetModel();
    if (rows_.empty()) {
        emit configureIndexCombo(0);
        emit markChanged();
        return;
    }
    chooseReference(0);
    emit configureIndexCombo(0);
    emit markChanged();
}

// Choosing a reference clears every mark and disables only the reference row. The index is not
// checked here: populateFoundDevices passes 0 only when rows exist, and configureItemIndexCombo
// checks the range first.
void MaintenanceDevicesModel::chooseReference(int index) {
    selectedIndex_ = index;
    beginResetModel();
    for (DeviceRow& row : rows_) {
        row.markToSync = false;
        row.enabledItem = true;
        emit markChanged();
    }
    rows_[static_cast<size_t>(index)].enabledItem = false;
    endResetModel();
    emit markChanged();
}

void MaintenanceDevicesModel::configureItemIndexCombo(int index) {
    if (index < 0 || index >= rowCount()) return;
    chooseReference(index);
}

// At least two rows are needed, one reference and one other device to maintain.
bool MaintenanceDevicesModel::getExistDeviceMaintenance() {
    return rows_.size() >= 2;
}

// True only when some marked row has a device code different from the reference's; with rows A
// (reference) and B marked it is true, and with only A marked it is false.
bool MaintenanceDevicesModel::getExistAnyDeviceMaintenance() {
    if (selectedIndex_ < 0 || selectedIndex_ >= rowCount()) return false;
    const std::u16string& reference = rows_[static_cast<size_t>(selectedIndex_)].device.deviceCode;
    for (const DeviceRow& row : rows_)
        if (row.markToSync && row.device.deviceCode != reference) return true;
    return false;
}

// The enabled flag is not checked, so even the reference row can be marked; maintenanceWithDevices
// later skips disabled rows.
void MaintenanceDevicesModel::updateStatus(int index, bool checked) {
    if (index < 0 || index >= rowCount()) return;
    rows_[static_cast<size_t>(index)].markToSync = checked;
    // dataChanged for just this row and role lets views update one delegate instead of resetting.
    emit dataChanged(this->index(index), this->index(index), {MarkToSyncRole});
    emit markChanged();
}

void MaintenanceDevicesModel::pushMainteanceAuthenticationDevice() {
    // The query is stored so maintenanceWithDevices later sends the same query the authorization
    // used.
    identityQuery_ =
        hierarchyItemModel_ ? hierarchyItemModel_->identityQuery() : zentrak::model::IdentityQuery{};
    const zentrak::model::IdentityQuery query = identityQuery_;
    // Only the reference device is sent. With no valid reference the list is empty, and the job
    // throws kNoReference, which reaches failAuthorization.
    const bool hasReference = selectedIndex_ >= 0 && selectedIndex_ < rowCount();
    const std::vector<zentrak::model::AuthorizableDevice> devices =
        hasReference
            ? std::vector<zentrak::model::AuthorizableDevice>{rows_[static_cast<size_t>(selectedIndex_)]
                                                                  .device}
            : std::vector<zentrak::model::AuthorizableDevice>{};
    zentrak::model::Zentrak* identity = ptrZentrak_;
    JobSlot::start(
        [this, query, devices, identity] {
            // Queued before any check, so confirmDevice fires even when the job fails right after.
            reportToGui(this, [this] { appendListWaiting(QString()); });
            if (devices.empty()) throw zentrak::model::BaseException(kNoReference);
            if (!identity) throw zentrak::model::ActiveInstallationNotFound("Pavisto");
            const zentrak::model::AuthorizationResult result =
                identity->activePavistoInstallation().waitForAuthorization(
                    query, devices, zentrak::model::kMaintainDevices, [] { return false; },
                    [this](const std::u16string& name) {
                        // Each name reported during the wait is converted on the worker thread and
                        // queued to the GUI thread for appendListWaiting.
                        reportToGui(this, [this, name = fromWide(name)] { appendListWaiting(name); });
                    });
            reportToGui(this, [this, result] { finishAuthorization(result); });
        },
        [this](const QString& text) { reportToGui(this, [this, text] { failAuthorization(text); }); });
}

void MaintenanceDevicesModel::finishAuthorization(const zentrak::model::AuthorizationResult& result) {
    // The waits are kept before any error check; an empty list later makes maintenanceWithDevices
    // return without contacting the service.
    authorizationWaits_ = result.waits;
    const AuthorizationSummary summary = summarize(result.waits);
    errorListDevices_ = summary.text;
    isError_ = summary.isError;
    emit errorChanged();
    emit offLineServer(result.condition != NetworkCondition::ONLINE);
    // A service message wins: the error is shown and pushAuthenticationDeviceFinished is not
    // emitted. With no message and no waits, kNoAuthorization is reported. Otherwise only the
    // first wait's authorized flag is passed on.
    if (!result.message.empty()) {
        errorMessage_ = QString::fromUtf8(kAuthorizationError) + fromUtf8(result.message);
        emit errorChanged();
        return;
    }
    if (result.waits.empty()) {
        failAuthorization(QString::fromUtf8(kNoAuthorization));
        return;
    }
    emit pushAuthenticationDeviceFinished(result.waits.front().authorized);
}

void MaintenanceDevicesModel::failAuthorization(const QString& text) {
    errorMessage_ = QString::fromUtf8(kAuthorizationError) + text;
    emit errorChanged();
    // When reached from finishAuthorization with no waits, authorizationWaits_ has just been
    // emptied, so offLineServer(true) is not emitted then.
    if (!authorizationWaits_.empty()) emit offLineServer(true);
}

void MaintenanceDevicesModel::maintenanceWithDevices() {
    std::vector<zentrak::model::AuthorizableDevice> devicesToRemove;
    // Only rows both marked and enabled are sent, which leaves out the reference row.
    for (const DeviceRow& row : rows_)
        if (row.markToSync && row.enabledItem) devicesToRemove.push_back(row.device);
    const std::vector<zentrak::model::AuthorizationWait> waits = authorizationWaits_;
    const zentrak::model::IdentityQuery query = identityQuery_;
    zentrak::model::Zentrak* identity = ptrZentrak_;
    JobSlot::start(
        [this, devicesToRemove, waits, query, identity] {
            // Sending is queued before the empty-wait check, so with no waits the screen gets
            // Sending and no later state.
            reportToGui(this, [this] { emit maintenanceDevices(Sending); });
            if (waits.empty()) return;
            if (!identity) throw zentrak::model::ActiveInstallationNotFound("Pavisto");
            // Only the first wait's desktopRequestCode is sent.
            const zentrak::model::MaintenanceResult result =
                identity->activePavistoInstallation().maintenanceDevices(
                    query, waits.front().desktopRequestCode, devicesToRemove);
            reportToGui(this, [this, result] { finishMaintenanceRequest(result); });
        },
        [this](const QString& text) { reportToGui(this, [this, text] { failMaintenanceRequest(text); }); });
}

void MaintenanceDevicesModel::finishMaintenanceRequest(const zentrak::model::MaintenanceResult& result) {
    // Answered comes first. An OFFLINE result then emits Failed, and a non-empty message emits
    // Failed again through failMaintenanceRequest. For OFFLINE with message m, the final text is
    // kMaintenanceError plus m, not the offline text.
    emit maintenanceDevices(Answered);
    emit offLineServer(result.condition != NetworkCondition::ONLINE);
    if (result.condition == NetworkCondition::OFFLINE) {
        errorMessage_ = QString::fromUtf8(kMaintenanceOffline) + fromUtf8(result.message);
        emit errorChanged();
        emit maintenanceDevices(Failed);
    }
    if (!result.message.empty()) failMaintenanceRequest(fromUtf8(result.message));
}

void MaintenanceDevicesModel::failMaintenanceRequest(const QString& text) {
    errorMessage_ = QString::fromUtf8(kMaintenanceError) + text;
    emit errorChanged();
    emit maintenanceDevices(Failed);
}

// Only errorMessage_ is cleared; errorListDevices_ and isError_ keep their values.
void MaintenanceDevicesModel::resetError() {
    errorMessage_.clear();
    emit errorChanged();
}

void MaintenanceDevicesModel::initTabIndex() {
    emit selectTabIndex();
}

void MaintenanceDevicesModel::finishMaintenance() {
    emit maintenanceFinish();
}

void MaintenanceDevicesModel::setPtrZentrak(zentrak::model::Zentrak* ptrZentrak) {
    ptrZentrak_ = ptrZentrak;
}

}  // namespace zentrak::app
