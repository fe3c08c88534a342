#include "zentrak/app/KeyGroupToBeUnregisteredModel.h"

#include "zentrak/app/JobSlot.h"
#include "zentrak/app/VerificationConnectionServer.h"

namespace zentrak::app {

using zentrak::model::NetworkCondition;

KeyGroupToBeUnregisteredModel::KeyGroupToBeUnregisteredModel(VerificationConnectionServer* connectionServer,
                                                             QObject* parent)
    : QObject(parent) {
    connect(this, &KeyGroupToBeUnregisteredModel::offLineServer, connectionServer,
            &VerificationConnectionServer::setOffLine);
}

KeyGroupToBeUnregisteredModel::~KeyGroupToBeUnregisteredModel() {
    JobSlot::wait();
}

void KeyGroupToBeUnregisteredModel::setKeyGroup(const KeyGroupRecord& keyGroup) {
    keyGroup_ = keyGroup;
    emit keyGroupChanged();
}

void KeyGroupToBeUnregisteredModel::unregisterKeyGroup() {
    if (!ptrZentrak_ || keyGroup_.empty()) return;
    zentrak::model::Zentrak* identity = ptrZentrak_;
    const QString key = keyGroup_.key;
    JobSlot::start(
        [this, identity, key] {
            // A group that has gone meanwhile needs no unregistration; the refresh shows what is left.
            bool failed = false;
            bool offline = false;
            if (zentrak::model::KeyGroup* group = findKeyGroup(*identity, key)) {
                const zentrak::model::OperationResult result = identity->unregisterKeyGroup(*group);
                failed = !result.succeeded();
                offline = result.condition != NetworkCondition::ONLINE;
            }
            reportToGui(this, [this, failed, offline] {
                emit offLineServer(offline);
                reportOutcome(failed);
            });
        },
        // Nothing is known of the service then: the offline flag stays as it is.
        [this](const QString&) { reportToGui(this, [this] { reportOutcome(true); }); });
}

void KeyGroupToBeUnregisteredModel::reportOutcome(bool failed) {
    // The screen shows this outcome; the refreshes that keyGroupUnregistered starts leave it alone.
    if (unregistrationFailed_ != failed) {
        unregistrationFailed_ = failed;
        emit unregistrationFailedChanged();
    }
    emit keyGroupUnregistered();
}

void KeyGroupToBeUnregisteredModel::setPtrZentrak(zentrak::model::Zentrak* ptrZentrak) {
    ptrZentrak_ = ptrZentrak;
}

}  // namespace zentrak::app
