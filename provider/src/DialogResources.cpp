#include "zentrak/provider/DialogResources.h"

namespace zentrak::provider {

platform::ModuleResources dialogResources() {
    return {};
}

void registerDialogResources(HMODULE module) {
    platform::registerModuleResources(module, dialogResources());
}

}  // namespace zentrak::provider
