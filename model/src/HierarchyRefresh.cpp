#include "zentrak/model/HierarchyRefresh.h"

#include <mutex>

#include "platform/forksafe.h"
#include "zentrak/model/PavistoInstallation.h"

namespace zentrak::model {

namespace {

void refreshFromService(PavistoInstallation& installation, bool& changed) {
    OperationResult result;  // a failed refresh keeps the catalogue; loading goes on
    installation.refreshHierarchies(result, changed);
}

platform::ForkSafeMutex mutex;
thread_local int suspended = 0;

// Made on first use, so that loads during static initialisation find it too.
HierarchyRefresh& installed() {
    static HierarchyRefresh refresh = refreshFromService;
    return refresh;
}

}  // namespace

void setHierarchyRefresh(HierarchyRefresh refresh) {
    std::lock_guard<platform::ForkSafeMutex> lock(mutex);
    installed() = std::move(refresh);
}

HierarchyRefresh hierarchyRefresh() {
    if (suspended > 0) return nullptr;
    std::lock_guard<platform::ForkSafeMutex> lock(mutex);
    return installed();
}

HierarchyRefreshSuspended::HierarchyRefreshSuspended() {
    ++suspended;
}

HierarchyRefreshSuspended::~HierarchyRefreshSuspended() {
    --suspended;
}

}  // namespace zentrak::model
