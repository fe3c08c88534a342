#pragma once
// The proxy form of the settings screen: shows the user's stored proxy settings and writes the form
// back. What the form does not show (the http address, the bypass list, the credentials) is kept.
#include <QObject>
#include <QString>

#include "zentrak/app/IdentityPointer.h"
#include "zentrak/model/ProxySettings.h"

namespace zentrak::app {

class ProxyConfigModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool useProxy READ useProxy WRITE setUseProxy NOTIFY useProxyChanged)
    Q_PROPERTY(bool typeDirect READ typeDirect WRITE setTypeDirect NOTIFY typeProxy)
    Q_PROPERTY(bool typeNative READ typeNative WRITE setTypeNative NOTIFY typeProxy)
    Q_PROPERTY(bool typeManual READ typeManual WRITE setTypeManual NOTIFY typeProxy)
    Q_PROPERTY(QString server READ server WRITE setServer NOTIFY useProxyChanged)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY useProxyChanged)
    Q_PROPERTY(bool preAuth READ preAuth WRITE setPreAuth NOTIFY useProxyChanged)
    Q_PROPERTY(bool showProxyDisplay READ showProxyDisplay CONSTANT)
    // Why the last save was refused; empty after a save that worked.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorChanged)

public:
    explicit ProxyConfigModel(QObject* parent = nullptr);

    bool useProxy() const { return useProxy_; }
    bool typeDirect() const { return typeDirect_; }
    bool typeNative() const { return typeNative_; }
    bool typeManual() const { return typeManual_; }
    QString server() const { return server_; }
    QString port() const { return port_; }
    bool preAuth() const { return preAuth_; }
    bool showProxyDisplay() const { return true; }
    QString errorMessage() const { return errorMessage_; }

    void setUseProxy(bool value);
    void setTypeDirect(bool value);
    void setTypeNative(bool value);
    void setTypeManual(bool value);
    void setServer(const QString& value);
    void setPort(const QString& value);
    void setPreAuth(bool value);

    // Fills the form from settings ("host:port" split at the last ":").
    void applySettings(const zentrak::model::ProxySettings& settings);
    // The form laid over base: the https address is "server:port" (a lone ":" when both are empty);
    // base's fields that the form does not show stay as they are.
    zentrak::model::ProxySettings toSettings(const zentrak::model::ProxySettings& base) const;

signals:
    void useProxyChanged();
    void typeProxy();
    void errorChanged();

public slots:
    // Writes the form; a form without a host for a manual proxy, or with a port that is not a number,
    // is refused with errorMessage.
    void saveProxyConfig();
    // Reloads the form from the stored settings.
    void cancelProxyConfig();
    void setPtrZentrak(zentrak::model::Zentrak* ptrZentrak);

private:
    void loadForm();
    void setErrorMessage(const QString& text);
    // Empty when the form can be saved.
    QString refusal() const;

    bool useProxy_ = false;
    bool typeDirect_ = false;
    bool typeNative_ = false;
    bool typeManual_ = false;
    QString server_;
    QString port_;
    bool preAuth_ = false;
    QString errorMessage_;
    zentrak::model::Zentrak* ptrZentrak_ = nullptr;
};

}  // namespace zentrak::app
