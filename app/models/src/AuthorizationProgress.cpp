/*
 * Builds the texts shown while devices are asked to authorize. One is a running list of the names
 * still being waited on. The other is a closing summary that names each device whose wait did not
 * end authorized.
 */
#include "zentrak/app/AuthorizationProgress.h"

#include "zentrak/app/QtText.h"

namespace zentrak::app {

// An empty name restarts the list as a lone newline. A name is added on its own line, so "" then
// "A" gives "\nA\n".
void appendWaitingLine(QString& listWaiting, const QString& name) {
    if (name.isEmpty())
        listWaiting = QStringLiteral("\n");
    else
        listWaiting += name + QLatin1Char('\n');
}

AuthorizationSummary summarize(const std::vector<zentrak::model::AuthorizationWait>& waits) {
    QString silent;
    for (const zentrak::model::AuthorizationWait& wait : waits)
        if (!wait.authorized) silent += fromWide(wait.deviceName) + QLatin1Char('\n');
    // With no waits, or with every wait authorized, the summary is the plain completion text and
    // not an error.
    if (silent.isEmpty()) return {QStringLiteral("Concluído"), false};
    return {QStringLiteral("Atenção !! os seguintes dispositivos não responderam a solicitação :\n") + silent,
            true};
}

}  // namespace zentrak::app
