/*
 * Exposes the running version and the recommended version to Qt as QStrings. The recommended
 * version comes from the attached Zentrak identity. It is empty when no identity is attached or
 * when that identity reports no active installation. setCurrentVersion emits on every call, while
 * setPtrZentrak emits nothing.
 */
#include "zentrak/app/VersionVerifier.h"

#include "zentrak/app/QtText.h"
#include "zentrak/model/Exceptions.h"

namespace zentrak::app {

VersionVerifier::VersionVerifier(QObject* parent) : QObject(parent) {}

QString VersionVerifier::recommendedVersion() const {
    if (!ptrZentrak_) return QString();
    try {
        return fromWide(ptrZentrak_->futureVersion().VersionString);
    } catch (const zentrak::model::ActiveInstallationNotFound&) {
        return QString();
    }
}

QString VersionVerifier::currentVersion() const {
    return fromWide(currentVersion_);
}

void VersionVerifier::setCurrentVersion(const std::u16string& version) {
    currentVersion_ = version;
    emit currentlyLastVersionChanged();
}

void VersionVerifier::setPtrZentrak(zentrak::model::Zentrak* ptrZentrak) {
    ptrZentrak_ = ptrZentrak;
}

}  // namespace zentrak::app
