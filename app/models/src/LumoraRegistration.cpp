/*
 * Holds the login form for registering the installation at Lumora and runs the registration call
 * on the job slot. The form setters go through assignProperty. The action counts as enabled once
 * email and password are filled, while the organization subdomain may stay empty. A result emits
 * offlineServer, then either sets an error text or emits registrationFinished, which the
 * constructor wires to refresh the certificates table. When a key group is unregistered, the form
 * is cleared and registrationFinished is emitted as well, so the table refreshes the same way.
 */
#include "zentrak/app/LumoraRegistration.h"

#include "zentrak/app/CertificatesTableModel.h"
#include "zentrak/app/JobSlot.h"
#include "zentrak/app/KeyGroupToBeUnregisteredModel.h"
#include "zentrak/app/PropertyAssign.h"
#include "zentrak/app/QtText.h"
#include "zentrak/app/VerificationConnectionServer.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/LumoraClient.h"

namespace zentrak::app {

using zentrak::model::NetworkCondition;

LumoraRegistration::LumoraRegistration(VerificationConnectionServer* connectionServer,
                                       CertificatesTableModel* certificatesTableModel,
                                       KeyGroupToBeUnregisteredModel* keyGroupToBeUnregisteredModel,
                                       QObject* parent)
    : QObject(parent) {
    connect(this, &LumoraRegistration::offlineServer, connectionServer,
            &VerificationConnectionServer::setOffLine);
    connect(this, &LumoraRegistration::registrationFinished, certificatesTableModel,
            &CertificatesTableModel::updateCertificates);
    // Qt calls slots in the order they were connected, so cleanModel empties the form before
    // registrationFinished triggers the certificate refresh.
    connect(keyGroupToBeUnregisteredModel, &KeyGroupToBeUnregisteredModel::keyGroupUnregistered, this,
            &LumoraRegistration::cleanModel);
    connect(keyGroupToBeUnregisteredModel, &KeyGroupToBeUnregisteredModel::keyGroupUnregistered, this,
            &LumoraRegistration::registrationFinished);
}

LumoraRegistration::~LumoraRegistration() {
    JobSlot::wait();
}

void LumoraRegistration::setEmail(const QString& value) {
    assignProperty(this, email_, value, &LumoraRegistration::formLoginChanged);
}
void LumoraRegistration::setOrganizationSubdomain(const QString& value) {
    assignProperty(this, organizationSubdomain_, value, &LumoraRegistration::formLoginChanged);
}
void LumoraRegistration::setPassword(const QString& value) {
    assignProperty(this, password_, value, &LumoraRegistration::formLoginChanged);
}
void LumoraRegistration::setErrorMessage(const QString& value) {
    assignProperty(this, errorMessage_, value, &LumoraRegistration::errorOccurred);
}

bool LumoraRegistration::isActionActivated() {
    return !email_.isEmpty() && !password_.isEmpty();
}

bool LumoraRegistration::hasError() {
    return !errorMessage_.isEmpty();
}

void LumoraRegistration::registerUserAtLumora() {
    // The credentials and identity are copied now, so the job never reads the form fields, which
    // the setters and cleanModel may change meanwhile.
    const zentrak::model::LumoraCredentials credentials{toWide(email_), toWide(organizationSubdomain_),
                                                        toWide(password_)};
    zentrak::model::Zentrak* identity = ptrZentrak_;
    // Blocks the GUI thread until the slot's previous job has finished, before the old error is
    // cleared.
    JobSlot::wait();
    // Announced even when already empty: cleanModel empties the text without announcing it.
    errorMessage_.clear();
    emit errorOccurred();
    JobSlot::start(
        [this, credentials, identity] {
            // A missing identity is thrown, so it reaches the failure callback and ends up in
            // errorMessage_ through fail.
            if (!identity) throw zentrak::model::ActiveInstallationNotFound("Pavisto");
            const zentrak::model::OperationResult result = identity->registerLumoraInstallation(credentials);
            reportToGui(this, [this, result] {
                // Every condition other than ONLINE sets the offline flag. Only OFFLINE gets the
                // fixed connection text, so another non-online condition with an empty message
                // still emits registrationFinished.
                emit offlineServer(result.condition != NetworkCondition::ONLINE);
                if (result.condition == NetworkCondition::OFFLINE)
                    fail(
                        QStringLiteral("Servidor não encontrado. Verifique se há conexão com a internet.\n"));
                else if (!result.message.empty())
                    fail(fromUtf8(result.message));
                else
                    emit registrationFinished();
            });
        },
        [this](const QString& text) { reportToGui(this, [this, text] { fail(text); }); });
}

void LumoraRegistration::fail(const QString& text) {
    errorMessage_ = text;
    emit errorOccurred();
}

void LumoraRegistration::cleanModel() {
    email_.clear();
    organizationSubdomain_.clear();
    password_.clear();
    errorMessage_.clear();
    emit formLoginChanged();
}

void LumoraRegistration::setPtrZentrak(zentrak::model::Zentrak* ptrZentrak) {
    ptrZentrak_ = ptrZentrak;
}

}  // namespace zentrak::app
