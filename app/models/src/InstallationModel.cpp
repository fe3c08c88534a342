/*
 * Holds the installation, user and domain names that the setup screen edits, and creates a new
 * installation on the shared job slot. Blank names get default text both at construction and
 * before each setup, and setupNewConfiguration hands the job a copy of the names. The job's
 * outcome is queued back to the GUI thread, to finishRegistration or failRegistration. Both end
 * with setupNewConfigurationFinished, which the constructor connects to afterSetupConfiguration so
 * hierarchies reload once an identity is held. The destructor waits for the slot's last job
 * because the job lambdas capture this.
 */
#include "zentrak/app/InstallationModel.h"

#include <QDesktopServices>

#include "zentrak/app/CertificatesTableModel.h"
#include "zentrak/app/HelpPage.h"
#include "zentrak/app/HierarchyListModel.h"
#include "zentrak/app/InstallationCheck.h"
#include "zentrak/app/JobSlot.h"
#include "zentrak/app/QtText.h"
#include "zentrak/model/IdentityOperations.h"

namespace zentrak::app {

using zentrak::model::NetworkCondition;

InstallationModel::InstallationModel(CertificatesTableModel* certificatesTableModel,
                                     HierarchyListModel* hierarchyListModel, QObject* parent)
    : QObject(parent),
      certificatesTableModel_(certificatesTableModel),
      hierarchyListModel_(hierarchyListModel),
      desktopInfo_(zentrak::model::DesktopInfo::current()) {
    // Registers the identity pointer type with Qt's metatype system so it can be carried by
    // signals such as ptrZentrakChanged.
    registerIdentityPointer();
    installationNameLeftBlank();
    userNameLeftBlank();
    domainNameLeftBlank();
    connect(this, &InstallationModel::setupNewConfigurationFinished, this,
            &InstallationModel::afterSetupConfiguration);
}

InstallationModel::~InstallationModel() {
    JobSlot::wait();
}

void InstallationModel::reportUnreadableIdentity(const QString& reason) {
    // Once set, getHasAnInstallation answers false even when the file exists; nothing in this
    // class sets the flag back.
    identityUnreadable_ = true;
    errorServer_ = reason;
    emit errorChanged();
    emit installationChanged();
}

bool InstallationModel::getHasAnInstallation() {
    return !identityUnreadable_ && hasAnInstallationFile();
}

QString InstallationModel::getInstallationName() {
    return fromWide(desktopInfo_.InstallationName);
}
void InstallationModel::setInstallationName(const QString& installationName) {
    desktopInfo_.InstallationName = toWide(installationName);
}
QString InstallationModel::getUserName() {
    return fromWide(desktopInfo_.UserName);
}
void InstallationModel::setUserName(const QString& userName) {
    desktopInfo_.UserName = toWide(userName);
}
QString InstallationModel::getDomainName() {
    return fromWide(desktopInfo_.DomainName);
}
void InstallationModel::setDomainName(const QString& domainName) {
    desktopInfo_.DomainName = toWide(domainName);
}
QString InstallationModel::getErrorServer() {
    return errorServer_;
}
void InstallationModel::setErrorServer(const QString& errorServer) {
    errorServer_ = errorServer;
}

// Only an empty field takes the default, and installationChanged fires only then, so a name the
// user typed is never overwritten.
void InstallationModel::fillWhenBlank(std::u16string& field, const char16_t* defaultText) {
    if (!field.empty()) return;
    field = defaultText;
    emit installationChanged();
}

void InstallationModel::installationNameLeftBlank() {
    fillWhenBlank(desktopInfo_.InstallationName, u"Casa");
}
void InstallationModel::userNameLeftBlank() {
    fillWhenBlank(desktopInfo_.UserName, u"Usuário");
}
void InstallationModel::domainNameLeftBlank() {
    fillWhenBlank(desktopInfo_.DomainName, u"Local");
}

void InstallationModel::setupNewConfiguration() {
    installationNameLeftBlank();
    userNameLeftBlank();
    domainNameLeftBlank();
    // The job works on this snapshot, so edits made through the setters after the call do not
    // reach the running creation.
    const zentrak::model::DesktopInfo desktopInfo = desktopInfo_;
    JobSlot::start(
        [this, desktopInfo] {
            zentrak::model::CreateInstallationResult created =
                zentrak::model::createPavistoInstallation(desktopInfo);
            // keepIdentity holds the created identity for the rest of the process, so the plain
            // pointer queued to the GUI thread stays valid after the job ends; a null identity
            // gives nullptr.
            zentrak::model::Zentrak* identity = keepIdentity(std::move(created.identity));
            // Only plain values are captured into the queued call, so nothing from the worker's
            // result object is read on the GUI thread.
            const bool offline = created.condition == NetworkCondition::OFFLINE;
            const QString message = fromUtf8(created.message);
            reportToGui(
                this, [this, identity, offline, message] { finishRegistration(identity, offline, message); });
        },
        [this](const QString& text) { reportToGui(this, [this, text] { failRegistration(text); }); });
}

void InstallationModel::finishRegistration(zentrak::model::Zentrak* identity, bool offline,
                                           const QString& message) {
    ptrZentrak_ = identity;
    // Both an offline outcome and a message write errorServer_; when both occur, the message
    // replaces the offline text, and errorChanged fires once for each.
    if (offline) {
        emit certificatesTableModel_->offLineServer(true);
        errorServer_ = QStringLiteral("O Zentrak está offline");
        emit errorChanged();
    }
    if (!message.isEmpty()) {
        errorServer_ = message;
        emit errorChanged();
    }
    // ptrZentrakChanged, which may carry nullptr, is emitted before setupNewConfigurationFinished,
    // and so before afterSetupConfiguration runs.
    emit ptrZentrakChanged(ptrZentrak_);
    emit setupNewConfigurationFinished();
}

void InstallationModel::failRegistration(const QString& text) {
    errorServer_ = text;
    emit errorChanged();
    // The screens stop waiting; the identity stays as it was.
    emit setupNewConfigurationFinished();
}

void InstallationModel::reloadConfig() {
    emit installationChanged();  // QML reads hasAnInstallation afresh
}

void InstallationModel::openFaqPavisto() {
    const QUrl url = helpPageUrl();
    // An invalid help URL opens nothing and reports nothing.
    if (url.isValid()) QDesktopServices::openUrl(url);
}

void InstallationModel::afterSetupConfiguration() {
    // Hierarchies reload only while a non-null identity is held, so a failed first creation
    // reloads nothing.
    if (ptrZentrak_) hierarchyListModel_->reloadHierarchies();
}

void InstallationModel::setPtrZentrak(zentrak::model::Zentrak* ptrZentrak) {
    ptrZentrak_ = ptrZentrak;
}

}  // namespace zentrak::app
