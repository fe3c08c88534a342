#pragma once
// The key group chosen for removal (a copy of what the screen shows of it) and the job that
// unregisters it.
#include <QObject>
#include <QString>

#include "zentrak/app/IdentityPointer.h"
#include "zentrak/app/KeyGroupRecord.h"

namespace zentrak::app {

class VerificationConnectionServer;

class KeyGroupToBeUnregisteredModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString keyGroupName READ keyGroupName NOTIFY keyGroupChanged)
    Q_PROPERTY(QString keyGroupType READ keyGroupType NOTIFY keyGroupChanged)

public:
    explicit KeyGroupToBeUnregisteredModel(VerificationConnectionServer* connectionServer,
                                           QObject* parent = nullptr);
    // Waits for a running job first.
    ~KeyGroupToBeUnregisteredModel() override;

    QString keyGroupName() const { return keyGroup_.name; }
    QString keyGroupType() const { return keyGroupTypeText(keyGroup_.type); }

    void setKeyGroup(const KeyGroupRecord& keyGroup);

signals:
    void keyGroupChanged();
    void keyGroupUnregistered();
    void offLineServer(bool value);

public slots:
    // Starts the unregistration job when an identity is set and a group was chosen. A refused or failed
    // unregistration raises the offline flag before keyGroupUnregistered.
    void unregisterKeyGroup();
    void setPtrZentrak(zentrak::model::Zentrak* ptrZentrak);

private:
    void reportOutcome(bool failed);

    KeyGroupRecord keyGroup_;
    zentrak::model::Zentrak* ptrZentrak_ = nullptr;
};

}  // namespace zentrak::app
