// The library's entry point: process attach and detach notifications.
#include "platform/module.h"
#include "zentrak/provider/Module.h"

PLATFORM_DLL_ENTRY_POINT(zentrak::provider::dllMain)
