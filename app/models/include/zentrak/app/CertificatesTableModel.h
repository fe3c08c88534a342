#pragma once
// The certificates whose keys the user can use through the provider, grouped by key group, and the
// group-level questions and changes of the main screen. Rows are copies taken by the refresh job and
// swapped in on the GUI thread when it reports; changes to the identity wait for the job slot.
#include <QAbstractTableModel>
#include <QString>
#include <optional>
#include <vector>

#include "zentrak/app/IdentityPointer.h"
#include "zentrak/app/KeyGroupRecord.h"

namespace zentrak::app {

class KeyGroupToBeUnregisteredModel;
class RegistrationModel;
class VerificationConnectionServer;

class CertificatesTableModel : public QAbstractTableModel {
    Q_OBJECT
    Q_PROPERTY(bool providerProblemFound READ providerProblemFound NOTIFY providerChanged)
    Q_PROPERTY(QString providerErrorMessage READ providerErrorMessage NOTIFY providerChanged)

public:
    enum Roles { CertificateNameRole = Qt::UserRole + 1, ValidUntilRole, KeyGroupRole };

    CertificatesTableModel(RegistrationModel* registrationModel,
                           KeyGroupToBeUnregisteredModel* keyGroupToBeUnregisteredModel,
                           VerificationConnectionServer* connectionServer, QObject* parent = nullptr);
    // Waits for a running job first.
    ~CertificatesTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool providerProblemFound() const { return providerProblemFound_; }
    QString providerErrorMessage() const { return providerErrorMessage_; }

signals:
    void certificatesReloaded();
    void reloadingCertificatesFinished();
    void offLineServer(bool value);
    void providerChanged();
    void authModeChanged();

public slots:
    void prepareToUnregisterKeyGroup(const QString& keyGroupName);
    // Starts the refresh job when the identity file holds an installation and an identity is set.
    void updateCertificates();
    // Takes the rows of the last refresh.
    void updateCertificatesView();
    void replaceLocalKeyGroupName(const QString& oldKeyGroupName, const QString& newKeyGroupName);
    QString groupTypeFor(const QString& keyGroupName);
    QString getAuthenticationMode(const QString& keyGroupName);
    QString getAuthenticationModeButtonState(const QString& keyGroupName, const QString& buttonType);
    void changeAuthenticationMode(const QString& keyGroupName, const QString& authMode);
    bool hasCertificates();
    void verifyProviderStatus();
    void saveToConfigFile();
    void setPtrZentrak(zentrak::model::Zentrak* ptrZentrak);

private:
    // The group of the first row with that name; null for none.
    const KeyGroupRecord* findKeyGroupRecord(const QString& keyGroupName) const;
    // Copies the group's new state into every row of that group.
    void updateRowsOf(const KeyGroupRecord& group);

    KeyGroupToBeUnregisteredModel* keyGroupToBeUnregisteredModel_;
    zentrak::model::Zentrak* ptrZentrak_ = nullptr;
    std::vector<CertificateRow> rows_;
    std::optional<std::vector<CertificateRow>>
        reloadedRows_;  // from the last refresh, until the view takes them
    bool providerProblemFound_ = false;
    QString providerErrorMessage_;
};

}  // namespace zentrak::app
