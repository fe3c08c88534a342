#pragma once
// The registration of this computer: the description that the user may edit, the job that registers
// the computer at the Tarvium desktop service, its outcome, and ptrZentrakChanged, through which every
// model receives the identity.
#include <QObject>
#include <QString>

#include "zentrak/app/IdentityPointer.h"
#include "zentrak/model/DesktopInfo.h"

namespace zentrak::app {

class CertificatesTableModel;
class HierarchyListModel;

class InstallationModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasAnInstallation READ getHasAnInstallation NOTIFY installationChanged)
    Q_PROPERTY(QString installationName READ getInstallationName WRITE setInstallationName NOTIFY
                   installationChanged)
    Q_PROPERTY(QString userName READ getUserName WRITE setUserName NOTIFY installationChanged)
    Q_PROPERTY(QString domainName READ getDomainName WRITE setDomainName NOTIFY installationChanged)
    Q_PROPERTY(QString errorServer READ getErrorServer WRITE setErrorServer NOTIFY errorChanged)

public:
    InstallationModel(CertificatesTableModel* certificatesTableModel, HierarchyListModel* hierarchyListModel,
                      QObject* parent = nullptr);
    // Waits for a running job first.
    ~InstallationModel() override;

    // The identity file holds an installation that could not be loaded: hasAnInstallation reads false
    // and errorServer tells why, so the screens show the error instead of an empty certificate list.
    // The file is left as it is.
    void reportUnreadableIdentity(const QString& reason);

signals:
    void installationChanged();
    void setupNewConfigurationFinished();
    void errorChanged();
    void ptrZentrakChanged(zentrak::model::Zentrak* ptrZentrak);

public slots:
    // Reads the identity file afresh (false after reportUnreadableIdentity); never a service request.
    bool getHasAnInstallation();
    QString getInstallationName();
    void setInstallationName(const QString& installationName);
    QString getUserName();
    void setUserName(const QString& userName);
    QString getDomainName();
    void setDomainName(const QString& domainName);
    QString getErrorServer();
    void setErrorServer(const QString& errorServer);
    // Fills empty fields with their defaults, then starts the registration job.
    void setupNewConfiguration();
    void reloadConfig();
    void openFaqPavisto();
    void installationNameLeftBlank();
    void userNameLeftBlank();
    void domainNameLeftBlank();
    void afterSetupConfiguration();
    void setPtrZentrak(zentrak::model::Zentrak* ptrZentrak);

private:
    void fillWhenBlank(std::u16string& field, const char16_t* defaultText);
    // The registration job's outcome, on the GUI thread.
    void finishRegistration(zentrak::model::Zentrak* identity, bool offline, const QString& message);
    void failRegistration(const QString& text);

    CertificatesTableModel* certificatesTableModel_;
    HierarchyListModel* hierarchyListModel_;
    zentrak::model::DesktopInfo desktopInfo_;
    zentrak::model::Zentrak* ptrZentrak_ = nullptr;
    QString errorServer_;
    bool identityUnreadable_ = false;
};

}  // namespace zentrak::app
