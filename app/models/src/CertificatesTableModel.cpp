/*
 * Keeps the certificate table for the screens and the actions on its key groups.
 * updateCertificates refreshes the identity in a JobSlot job, stages the rows it reads in
 * reloadedRows_ and emits certificatesReloaded. The constructor wires that signal to
 * updateCertificatesView, which swaps the rows into rows_. Renames, mode changes and saves first
 * wait for any running job, then change the identity in place and patch the matching rows. A
 * registration or an unregistration elsewhere starts a refresh, and each refresh reports the
 * network condition it saw to the shared VerificationConnectionServer.
 */
#include "zentrak/app/CertificatesTableModel.h"

#include <exception>
#include <optional>

#include "zentrak/app/InstallationCheck.h"
#include "zentrak/app/JobSlot.h"
#include "zentrak/app/KeyGroupToBeUnregisteredModel.h"
#include "zentrak/app/QtText.h"
#include "zentrak/app/RegistrationModel.h"
#include "zentrak/app/VerificationConnectionServer.h"
#include "zentrak/model/IdentityFile.h"

namespace zentrak::app {

using zentrak::model::NetworkCondition;

namespace {

const char16_t* const kLocalMode = u"local";
const char16_t* const kPushMode = u"push";

// The rows that the identity holds now; none when they cannot be read.
std::optional<std::vector<CertificateRow>> rowsOf(zentrak::model::Zentrak& identity) {
    // Used on the failing path, where a second throw would have nowhere to go.
    try {
        return certificateRows(identity);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

CertificatesTableModel::CertificatesTableModel(RegistrationModel* registrationModel,
                                               KeyGroupToBeUnregisteredModel* keyGroupToBeUnregisteredModel,
                                               VerificationConnectionServer* connectionServer,
                                               QObject* parent)
    : QAbstractTableModel(parent), keyGroupToBeUnregisteredModel_(keyGroupToBeUnregisteredModel) {
    // The swap into rows_ runs as a slot of this object, so the job only stages rows and never
    // writes rows_ itself.
    connect(this, &CertificatesTableModel::certificatesReloaded, this,
            &CertificatesTableModel::updateCertificatesView);
    connect(keyGroupToBeUnregisteredModel, &KeyGroupToBeUnregisteredModel::keyGroupUnregistered, this,
            &CertificatesTableModel::updateCertificates);
    connect(registrationModel, &RegistrationModel::devicesRegistered, this,
            &CertificatesTableModel::updateCertificates);
    connect(this, &CertificatesTableModel::offLineServer, connectionServer,
            &VerificationConnectionServer::setOffLine);
}

// Jobs capture this, so waiting keeps one from reporting to a destroyed model.
CertificatesTableModel::~CertificatesTableModel() {
    JobSlot::wait();
}

int CertificatesTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CertificatesTableModel::columnCount(const QModelIndex& parent) const {
    // Three columns are announced, but data answers by role alone, so every column of a row gives
    // the same values.
    return parent.isValid() ? 0 : 3;
}

QVariant CertificatesTableModel::data(const QModelIndex& index, int role) const {
    // A row past the end gives an empty value instead of reading outside rows_.
    if (!index.isValid() || index.row() >= rowCount()) return QVariant();
    const CertificateRow& row = rows_[static_cast<size_t>(index.row())];
    switch (role) {
        case CertificateNameRole:
            return row.certificateName;
        case ValidUntilRole:
            return row.validUntil;
        case KeyGroupRole:
            return row.group.name;
        default:
            return QVariant();
    }
}

QHash<int, QByteArray> CertificatesTableModel::roleNames() const {
    return {
        {CertificateNameRole, "certificateName"}, {ValidUntilRole, "validUntil"}, {KeyGroupRole, "keyGroup"}};
}

void CertificatesTableModel::updateCertificates() {
    // Without an identity or an installation file no job starts, so no reload signal follows.
    if (!ptrZentrak_ || !hasAnInstallationFile()) return;
    zentrak::model::Zentrak* identity = ptrZentrak_;
    JobSlot::start(
        [this, identity] {
            // The refresh and the read both run in the job; only the lambda passed to reportToGui
            // touches members.
            const zentrak::model::OperationResult result = identity->refreshCertificates();
            std::optional<std::vector<CertificateRow>> rows = certificateRows(*identity);
            // Any condition other than ONLINE counts as offline.
            const bool offline = result.condition != NetworkCondition::ONLINE;
            reportToGui(this, [this, rows, offline] {
                // Announced just before the rows are staged, so the offline notice and the table
                // change in the same step.
                emit offLineServer(offline);
                reloadedRows_ = rows;
                emit certificatesReloaded();
            });
        },
        [this, identity](const QString&) {
            // The refresh still ends: the table shows what the identity holds.
            std::optional<std::vector<CertificateRow>> rows = rowsOf(*identity);
            // No offline value is announced on this path, so the notice keeps its last state. When
            // even the read fails, rows is empty and the table keeps its old rows.
            reportToGui(this, [this, rows] {
                reloadedRows_ = rows;
                emit certificatesReloaded();
            });
        });
}

void CertificatesTableModel::updateCertificatesView() {
    beginResetModel();
    // An empty stage keeps the old rows. The reset and the finished signal still happen, so the
    // screen stops waiting.
    if (reloadedRows_) rows_ = std::move(*reloadedRows_);
    // Clearing the stage makes a later reload signal keep the rows instead of moving from an
    // emptied vector.
    reloadedRows_.reset();
    endResetModel();
    emit reloadingCertificatesFinished();
}

// Returns the first row with that group name. The pointer points into rows_ and goes stale once
// rows_ is replaced, so callers copy what they need from it.
const KeyGroupRecord* CertificatesTableModel::findKeyGroupRecord(const QString& keyGroupName) const {
    for (const CertificateRow& row : rows_)
        if (row.group.name == keyGroupName) return &row.group;
    return nullptr;
}

void CertificatesTableModel::updateRowsOf(const KeyGroupRecord& group) {
    // Matches by key, not by name, so after a rename every row of that group takes the new name.
    for (CertificateRow& row : rows_)
        if (row.group.key == group.key) row.group = group;
}

void CertificatesTableModel::replaceLocalKeyGroupName(const QString& oldKeyGroupName,
                                                      const QString& newKeyGroupName) {
    // An empty old name changes nothing and sends no reset.
    if (oldKeyGroupName.isEmpty()) return;
    const KeyGroupRecord* record = findKeyGroupRecord(oldKeyGroupName);
    const QString key = record ? record->key : QString();
    JobSlot::wait();  // the identity changes only while no job runs
    // The reset spans the rename so that views reread every row afterwards.
    beginResetModel();
    zentrak::model::KeyGroup* group = ptrZentrak_ ? findKeyGroup(*ptrZentrak_, key) : nullptr;
    if (group) {
        try {
            ptrZentrak_->renameKeyGroup(*group, toWide(newKeyGroupName));
        } catch (const std::exception&) {
            try {
                ptrZentrak_->renameKeyGroup(*group, toWide(oldKeyGroupName));  // not saved: not renamed
            } catch (const std::exception&) {
            }
        }
        // Rows are rebuilt from the group as it ends up: the new name when saving worked, the old
        // one when the rename was undone.
        updateRowsOf(keyGroupRecord(*group));
    }
    endResetModel();
}

QString CertificatesTableModel::groupTypeFor(const QString& keyGroupName) {
    const KeyGroupRecord* record = findKeyGroupRecord(keyGroupName);
    // -1 stands for an unknown group when the type text is asked for.
    return keyGroupTypeText(record ? record->type : -1);
}

QString CertificatesTableModel::getAuthenticationMode(const QString& keyGroupName) {
    const KeyGroupRecord* record = findKeyGroupRecord(keyGroupName);
    return record ? record->authorizationMode : QString();
}

QString CertificatesTableModel::getAuthenticationModeButtonState(const QString& keyGroupName,
                                                                 const QString& buttonType) {
    const QString mode = getAuthenticationMode(keyGroupName);
    // Example: mode "local" with buttonType "local" gives "selected", and with "push" gives
    // "unselected". No mode, or "pavisto", gives "hiddenSubtitles".
    if (mode.isEmpty() || mode == QLatin1String("pavisto")) return QStringLiteral("hiddenSubtitles");
    return mode == buttonType ? QStringLiteral("selected") : QStringLiteral("unselected");
}

void CertificatesTableModel::changeAuthenticationMode(const QString& keyGroupName, const QString& authMode) {
    const KeyGroupRecord* record = findKeyGroupRecord(keyGroupName);
    const std::u16string wanted = toWide(authMode);
    // Only the two known modes are accepted; anything else goes straight to the signal at the end.
    if (record && ptrZentrak_ && (wanted == kLocalMode || wanted == kPushMode)) {
        const QString key = record->key;
        JobSlot::wait();  // the identity changes only while no job runs
        if (zentrak::model::KeyGroup* group = findKeyGroup(*ptrZentrak_, key)) {
            // current is kept so the in-memory change can be undone if saving fails.
            const std::u16string current = group->authorizationMode();
            if (current != wanted) {
                group->setAuthorizationMode(wanted);
                // The setter may leave the mode as it was; in that case nothing is written to the
                // file.
                if (group->authorizationMode() != current) {
                    try {
                        // Only this group's mode: what other processes saved meanwhile stays.
                        zentrak::model::updateIdentityFile(
                            *ptrZentrak_, [&](zentrak::model::Zentrak& stored) {
                                if (zentrak::model::KeyGroup* storedGroup = findKeyGroup(stored, key))
                                    storedGroup->setAuthorizationMode(wanted);
                            });
                    } catch (const std::exception&) {
                        group->setAuthorizationMode(current);  // not saved: not changed
                    }
                }
                updateRowsOf(keyGroupRecord(*group));
            }
        }
    }
    // Emitted on every call, including when nothing changed, so the buttons always reread their
    // state.
    emit authModeChanged();
}

bool CertificatesTableModel::hasCertificates() {
    return !rows_.empty();
}

void CertificatesTableModel::prepareToUnregisterKeyGroup(const QString& keyGroupName) {
    if (const KeyGroupRecord* record = findKeyGroupRecord(keyGroupName))
        keyGroupToBeUnregisteredModel_->setKeyGroup(*record);
}

void CertificatesTableModel::verifyProviderStatus() {
    // No check is made: the flags are cleared and the change is announced.
    providerProblemFound_ = false;
    providerErrorMessage_.clear();
    emit providerChanged();
}

void CertificatesTableModel::saveToConfigFile() {
    if (!ptrZentrak_) return;
    // Waits so that the file is written from an identity that no job is changing.
    JobSlot::wait();
    try {
        zentrak::model::saveIdentityFile(*ptrZentrak_);
    } catch (const std::exception&) {
        // The screen has nothing to show it on; the file stays as it was.
    }
}

void CertificatesTableModel::setPtrZentrak(zentrak::model::Zentrak* ptrZentrak) {
    // Only stored; the table reloads on the next updateCertificates.
    ptrZentrak_ = ptrZentrak;
}

}  // namespace zentrak::app
