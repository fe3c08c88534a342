#pragma once
// The program's version for the about box and the version that the Tarvium desktop service recommends.
#include <QObject>
#include <QString>
#include <string>

#include "zentrak/app/IdentityPointer.h"

namespace zentrak::app {

class VersionVerifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool currentlyLastVersion READ currentlyLastVersion NOTIFY currentlyLastVersionChanged)
    Q_PROPERTY(QString recommendedVersion READ recommendedVersion NOTIFY currentlyLastVersionChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion NOTIFY currentlyLastVersionChanged)

public:
    explicit VersionVerifier(QObject* parent = nullptr);

    // No comparison is made: the new-version notice stays hidden.
    bool currentlyLastVersion() const { return true; }
    // Empty without an identity or without an installation of the configured service.
    QString recommendedVersion() const;
    QString currentVersion() const;

    void setCurrentVersion(const std::u16string& version);

signals:
    void currentlyLastVersionChanged();

public slots:
    // Stores the identity; the recommended version is announced again.
    void setPtrZentrak(zentrak::model::Zentrak* ptrZentrak);

private:
    std::u16string currentVersion_;
    zentrak::model::Zentrak* ptrZentrak_ = nullptr;
};

}  // namespace zentrak::app
