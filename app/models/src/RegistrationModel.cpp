/*
 * Lists authorizable devices for one of two screens, linking new devices or maintaining existing
 * ones, and routes the result to the matching list model. startListing captures the current
 * hierarchy query and identity, then runs the listing on the job slot. The result goes to
 * finishListing or failListing, and each ends with that listing's finished signal. When
 * FoundDevicesModel reports devices registered, this model re-emits devicesRegistered, which
 * triggers resetThisModel to clear errors here, in the maintenance model and in the hierarchy
 * list. A new hierarchy item is passed on to both device models.
 */
#include "zentrak/app/RegistrationModel.h"

#include "zentrak/app/FoundDevicesModel.h"
#include "zentrak/app/HierarchyListModel.h"
#include "zentrak/app/JobSlot.h"
#include "zentrak/app/MaintenanceDevicesModel.h"
#include "zentrak/app/PropertyAssign.h"
#include "zentrak/app/QtText.h"
#include "zentrak/app/VerificationConnectionServer.h"
#include "zentrak/model/Exceptions.h"

namespace zentrak::app {

using zentrak::model::NetworkCondition;

RegistrationModel::RegistrationModel(FoundDevicesModel* foundDevicesModel,
                                     MaintenanceDevicesModel* maintenanceDevicesModel,
                                     VerificationConnectionServer* connectionServer,
                                     HierarchyListModel* hierarchyListModel, QObject* parent)
    : QObject(parent),
      foundDevicesModel_(foundDevicesModel),
      maintenanceDevicesModel_(maintenanceDevicesModel),
      hierarchyListModel_(hierarchyListModel) {
    connect(foundDevicesModel, &FoundDevicesModel::devicesRegistered, this,
            &RegistrationModel::afterDevicesRegistration);
    // devicesRegistered both tells outside listeners and resets this model through the same
    // emission.
    connect(this, &RegistrationModel::devicesRegistered, this, &RegistrationModel::resetThisModel);
    connect(this, &RegistrationModel::offLineServer, connectionServer,
            &VerificationConnectionServer::setOffLine);
    connect(this, &RegistrationModel::hierarchyItemModelChanged, this,
            &RegistrationModel::notifyNewItemModel);
}

RegistrationModel::~RegistrationModel() {
    JobSlot::wait();
}

void RegistrationModel::setErrorMessage(const QString& value) {
    assignProperty(this, errorMessage_, value, &RegistrationModel::errorChanged);
}

void RegistrationModel::setHierarchyItemModel(HierarchyItemModel* item) {
    // Setting the same item again emits nothing, so the device models are not notified twice.
    if (hierarchyItemModel_ == item) return;
    hierarchyItemModel_ = item;
    emit hierarchyItemModelChanged();
}

void RegistrationModel::requestRegistration() {
    startListing(Listing::Linking);
}

void RegistrationModel::requestMaintenanceDevices() {
    startListing(Listing::Maintenance);
}

void RegistrationModel::startListing(Listing listing) {
    // Without a hierarchy item the default IdentityQuery is used.
    const zentrak::model::IdentityQuery query =
        hierarchyItemModel_ ? hierarchyItemModel_->identityQuery() : zentrak::model::IdentityQuery{};
    zentrak::model::Zentrak* identity = ptrZentrak_;
    JobSlot::start(
        [this, listing, query, identity] {
            // The clearing is queued from the job before the result, so it reaches the GUI thread
            // first. Only a maintenance listing empties its device model beforehand; the linking
            // list is emptied only on an error.
            reportToGui(this, [this, listing] {
                errorMessage_.clear();
                emit errorChanged();
                if (listing == Listing::Maintenance) maintenanceDevicesModel_->clearDevices();
            });
            if (!identity) throw zentrak::model::ActiveInstallationNotFound("Pavisto");
            const zentrak::model::AuthorizableDevicesResult result =
                identity->activePavistoInstallation().listAuthorizableDevices(query);
            reportToGui(this, [this, listing, result] { finishListing(listing, result); });
        },
        [this, listing](const QString& text) {
            reportToGui(this, [this, listing, text] { failListing(listing, text); });
        });
}

void RegistrationModel::finishListing(Listing listing,
                                      const zentrak::model::AuthorizableDevicesResult& result) {
    emit offLineServer(result.condition != NetworkCondition::ONLINE);
    const QString message = fromUtf8(result.message);
    // Devices are stored only when ONLINE with no message. Any other outcome empties the
    // found-devices list, even for a maintenance listing. The error is the service message,
    // prefixed with the connection text when not ONLINE, so OFFLINE with an empty message shows
    // just that text.
    if (result.condition == NetworkCondition::ONLINE && message.isEmpty()) {
        if (listing == Listing::Linking)
            foundDevicesModel_->setDevices(result.devices);
        else
            maintenanceDevicesModel_->setDevices(result.devices);
    } else {
        foundDevicesModel_->clearDevices();
        errorMessage_ =
            result.condition == NetworkCondition::ONLINE
                ? message
                : QStringLiteral("Servidor não alcançado. Verifique se há conexão com a internet.\n") +
                      message;
        emit errorChanged();
    }
    emitListingFinished(listing);
}

void RegistrationModel::failListing(Listing listing, const QString& text) {
    foundDevicesModel_->clearDevices();
    errorMessage_ = text;
    emit errorChanged();
    // An exception from the job reports the server as online, unlike a non-online result.
    emit offLineServer(false);
    emitListingFinished(listing);
}

void RegistrationModel::emitListingFinished(Listing listing) {
    if (listing == Listing::Linking)
        emit requestRegistrationFinished();
    else
        emit requestMaintenanceFinished();
}

void RegistrationModel::afterDevicesRegistration() {
    emit devicesRegistered();
}

// Clears the error state of this model and of the maintenance model, and resets the hierarchy
// list.
void RegistrationModel::resetThisModel() {
    hierarchyListModel_->resetThisModel();
    maintenanceDevicesModel_->resetError();
    errorMessage_.clear();
    emit errorChanged();
}

void RegistrationModel::notifyNewItemModel() {
    foundDevicesModel_->setHierarchyItemModel(hierarchyItemModel_);
    maintenanceDevicesModel_->setHierarchyItemModel(hierarchyItemModel_);
}

void RegistrationModel::setPtrZentrak(zentrak::model::Zentrak* ptrZentrak) {
    ptrZentrak_ = ptrZentrak;
}

}  // namespace zentrak::app
