#pragma once
// The maker's help page: the machine settings' "help.url" (scheme and host, https only) followed by
// the page's path; a harmless address while the setting is absent.
#include <QUrl>

namespace zentrak::app {

// Invalid when the setting is not an https address.
QUrl helpPageUrl();

}  // namespace zentrak::app
