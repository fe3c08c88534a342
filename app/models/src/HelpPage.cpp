/*
 * Builds the help page address from the help.url property of the application configuration,
 * falling back to a built-in host.
 */
#include "zentrak/app/HelpPage.h"

#include "zentrak/app/QtText.h"
#include "zentrak/model/Paths.h"
#include "zentrak/model/PropertyFile.h"

namespace zentrak::app {

namespace {

const char* const kDefaultHelpHost = "https://example.com";
const char* const kHelpPath = "/duvidas-suporte/lumora/";

}  // namespace

QUrl helpPageUrl() {
    QString host = fromWide(zentrak::model::propertyValue(
        zentrak::model::readProperties(zentrak::model::applicationConfigPath()), u"help.url"));
    if (host.isEmpty()) host = QString::fromLatin1(kDefaultHelpHost);
    while (host.endsWith(QLatin1Char('/'))) host.chop(1);
    const QUrl url(host + QString::fromLatin1(kHelpPath), QUrl::StrictMode);
    // A value that does not parse, is not https or has no host gives an empty QUrl.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return QUrl();
    return url;
}

}  // namespace zentrak::app
