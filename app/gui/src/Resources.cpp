#include "zentrak/app/Resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names functions of the global namespace.
static void initResourceBundles() {
    Q_INIT_RESOURCE(qml);
    Q_INIT_RESOURCE(images);
    Q_INIT_RESOURCE(fonts);
}

namespace zentrak::app {

void initScreenResources() {
    initResourceBundles();
}

}  // namespace zentrak::app
