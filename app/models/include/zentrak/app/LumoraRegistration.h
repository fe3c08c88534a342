#pragma once
// The form that links the user's Lumora account to this computer, and its job. The password lives
// only here and in the form until cleanModel; it is never stored or written anywhere.
#include <QObject>
#include <QString>

#include "zentrak/app/IdentityPointer.h"

namespace zentrak::app {

class CertificatesTableModel;
class KeyGroupToBeUnregisteredModel;
class VerificationConnectionServer;

class LumoraRegistration : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY formLoginChanged)
    Q_PROPERTY(QString organizationSubdomain READ organizationSubdomain WRITE setOrganizationSubdomain NOTIFY
                   formLoginChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY formLoginChanged)
    Q_PROPERTY(bool actionActivated READ isActionActivated NOTIFY formLoginChanged)
    // errorOccurred tells of a failed attempt, and also announces the text cleared as a new attempt
    // starts: a failure is an errorOccurred with hasError true.
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorOccurred)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorOccurred)

public:
    LumoraRegistration(VerificationConnectionServer* connectionServer,
                       CertificatesTableModel* certificatesTableModel,
                       KeyGroupToBeUnregisteredModel* keyGroupToBeUnregisteredModel,
                       QObject* parent = nullptr);
    // Waits for a running job first.
    ~LumoraRegistration() override;

    QString email() const { return email_; }
    QString organizationSubdomain() const { return organizationSubdomain_; }
    QString password() const { return password_; }
    QString errorMessage() const { return errorMessage_; }
    void setEmail(const QString& value);
    void setOrganizationSubdomain(const QString& value);
    void setPassword(const QString& value);
    void setErrorMessage(const QString& value);

signals:
    void offlineServer(bool value);
    void formLoginChanged();
    void errorOccurred();
    void registrationFinished();

public slots:
    // E-mail and password typed.
    bool isActionActivated();
    // Starts the registration job; the text of an earlier failure is cleared first.
    void registerUserAtLumora();
    bool hasError();
    // Empties the form and the error text; announced by formLoginChanged alone.
    void cleanModel();
    void setPtrZentrak(zentrak::model::Zentrak* ptrZentrak);

private:
    void fail(const QString& text);

    QString email_;
    QString organizationSubdomain_;
    QString password_;
    QString errorMessage_;
    zentrak::model::Zentrak* ptrZentrak_ = nullptr;
};

}  // namespace zentrak::app
