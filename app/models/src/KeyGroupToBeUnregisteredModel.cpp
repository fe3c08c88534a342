#include "zentrak/app/KeyGroupToBeUnregisteredModel.h"

#include "zentrak/app/JobSlot.h"
#include "zentrak/app/VerificationConnectionServer.h"

namespace zentrak::app {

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
            if (zentrak::model::KeyGroup* group = findKeyGroup(*identity, key))
                failed = !identity->unregisterKeyGroup(*group).succeeded();
            reportToGui(this, [this, failed] { reportOutcome(failed); });
        },
        [this](const QString&) { reportToGui(this, [this] { reportOutcome(true); }); });
}

void KeyGroupToBeUnregisteredModel::reportOutcome(bool failed) {
    // The screen tells a failure from a success by the offline flag, read when the unregistration ends.
    emit offLineServer(failed);
    emit keyGroupUnregistered();
}

void KeyGroupToBeUnregisteredModel::setPtrZentrak(zentrak::model::Zentrak* ptrZentrak) {
    ptrZentrak_ = ptrZentrak;
}

}  // namespace zentrak::app
