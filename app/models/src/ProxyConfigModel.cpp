/*
 * Edits proxy settings through form properties and writes them back to the stored settings.
 * applySettings splits the stored mode and https address into the three mode flags and separate
 * server and port fields. toSettings does the reverse on top of freshly loaded settings, so stored
 * fields the form does not edit keep their values. saveProxyConfig checks the form with refusal
 * first, and any validation or save failure is shown through setErrorMessage, which announces only
 * real changes. Setting the identity pointer or cancelling reloads the form from storage.
 */
#include "zentrak/app/ProxyConfigModel.h"

#include <exception>

#include "zentrak/app/PropertyAssign.h"
#include "zentrak/app/QtText.h"

namespace zentrak::app {

using zentrak::model::ProxySettings;

namespace {

const char16_t* const kModeDirect = u"1";
const char16_t* const kModeNative = u"2";
const char16_t* const kModeManual = u"3";

// Both checks must pass: every character a digit, and toUInt succeeding with a value from 1 to
// 65535. For example "8080" passes, while "0", "70000" and the empty string fail.
bool isPortNumber(const QString& port) {
    bool number = false;
    const uint value = port.toUInt(&number);
    for (const QChar character : port)
        if (!character.isDigit()) return false;
    return number && value >= 1 && value <= 65535;
}

}  // namespace

ProxyConfigModel::ProxyConfigModel(QObject* parent) : QObject(parent) {}

void ProxyConfigModel::setUseProxy(bool value) {
    assignProperty(this, useProxy_, value, &ProxyConfigModel::useProxyChanged);
}
void ProxyConfigModel::setTypeDirect(bool value) {
    assignProperty(this, typeDirect_, value, &ProxyConfigModel::typeProxy);
}
void ProxyConfigModel::setTypeNative(bool value) {
    assignProperty(this, typeNative_, value, &ProxyConfigModel::typeProxy);
}
void ProxyConfigModel::setTypeManual(bool value) {
    assignProperty(this, typeManual_, value, &ProxyConfigModel::typeProxy);
}
void ProxyConfigModel::setServer(const QString& value) {
    assignProperty(this, server_, value, &ProxyConfigModel::useProxyChanged);
}
void ProxyConfigModel::setPort(const QString& value) {
    assignProperty(this, port_, value, &ProxyConfigModel::useProxyChanged);
}
void ProxyConfigModel::setPreAuth(bool value) {
    assignProperty(this, preAuth_, value, &ProxyConfigModel::useProxyChanged);
}

void ProxyConfigModel::applySettings(const ProxySettings& settings) {
    useProxy_ = settings.enabled;
    preAuth_ = settings.initialAuthenticate;
    typeDirect_ = settings.mode == kModeDirect;
    typeNative_ = settings.mode == kModeNative;
    typeManual_ = settings.mode == kModeManual;
    const QString address = fromWide(settings.httpsAddress);
    // The last colon splits the address: "proxy.local:3128" gives server "proxy.local" and port
    // "3128". An address without a colon is all server with an empty port.
    const int colon = address.lastIndexOf(QLatin1Char(':'));
    server_ = colon < 0 ? address : address.left(colon);
    port_ = colon < 0 ? QString() : address.mid(colon + 1);
    emit useProxyChanged();
    emit typeProxy();
}

ProxySettings ProxyConfigModel::toSettings(const ProxySettings& base) const {
    ProxySettings settings = base;
    settings.enabled = useProxy_;
    settings.initialAuthenticate = preAuth_;
    // Direct wins over native when both are set, and with neither set the mode written is manual,
    // whatever typeManual_ holds.
    settings.mode = typeDirect_ ? kModeDirect : typeNative_ ? kModeNative : kModeManual;
    // The colon is always written, so an empty form stores ":" and that reads back as an empty
    // server and port.
    settings.httpsAddress = toWide(server_.trimmed() + QLatin1Char(':') + port_.trimmed());
    return settings;
}

QString ProxyConfigModel::refusal() const {
    // Manual means neither direct nor native, matching toSettings. A blank server is refused only
    // in that mode, and an empty port is accepted in every mode.
    const bool manual = !typeDirect_ && !typeNative_;
    if (manual && server_.trimmed().isEmpty()) return QStringLiteral("Informe o servidor do proxy.");
    const QString port = port_.trimmed();
    if (!port.isEmpty() && !isPortNumber(port))
        return QStringLiteral("A porta do proxy deve ser um número entre 1 e 65535.");
    return QString();
}

void ProxyConfigModel::saveProxyConfig() {
    const QString refused = refusal();
    if (!refused.isEmpty()) {
        setErrorMessage(refused);
        return;
    }
    try {
        // Settings are loaded again at save time, so the base is what is stored then, not what was
        // stored when the form was filled.
        zentrak::model::saveProxySettings(toSettings(zentrak::model::loadProxySettings()));
        setErrorMessage(QString());
    } catch (const std::exception& exception) {
        setErrorMessage(QStringLiteral("Não foi possível salvar a configuração de proxy: ") +
                        QString::fromUtf8(exception.what()));
    }
}

void ProxyConfigModel::cancelProxyConfig() {
    loadForm();
    setErrorMessage(QString());
}

void ProxyConfigModel::setPtrZentrak(zentrak::model::Zentrak* ptrZentrak) {
    ptrZentrak_ = ptrZentrak;
    loadForm();
}

void ProxyConfigModel::loadForm() {
    applySettings(zentrak::model::loadProxySettings());
}

void ProxyConfigModel::setErrorMessage(const QString& text) {
    if (errorMessage_ == text) return;
    errorMessage_ = text;
    emit errorChanged();
}

}  // namespace zentrak::app
