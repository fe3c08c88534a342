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
    // Whether the last unregistration failed: the job failed, the service did not answer or refused.
    // Set before keyGroupUnregistered; later refreshes do not change it.
    Q_PROPERTY(bool unregistrationFailed READ unregistrationFailed NOTIFY unregistrationFailedChanged)

public:
    explicit KeyGroupToBeUnregisteredModel(VerificationConnectionServer* connectionServer,
                                           QObject* parent = nullptr);
    // Waits for a running job first.
    ~KeyGroupToBeUnregisteredModel() override;

    QString keyGroupName() const { return keyGroup_.name; }
    QString keyGroupType() const { return keyGroupTypeText(keyGroup_.type); }
    bool unregistrationFailed() const { return unregistrationFailed_; }

    void setKeyGroup(const KeyGroupRecord& keyGroup);

signals:
    void keyGroupChanged();
    void keyGroupUnregistered();
    void unregistrationFailedChanged();
    void offLineServer(bool value);

public slots:
    // Starts the unregistration job when an identity is set and a group was chosen.
    void unregisterKeyGroup();
    void setPtrZentrak(zentrak::model::Zentrak* ptrZentrak);

private:
    void reportOutcome(bool failed);

    KeyGroupRecord keyGroup_;
    bool unregistrationFailed_ = false;
    zentrak::model::Zentrak* ptrZentrak_ = nullptr;
};

}  // namespace zentrak::app
