#include "zentrak/model/HierarchyRefresh.h"

#include <mutex>

namespace zentrak::model {

namespace {

std::mutex mutex;
HierarchyRefresh installed;

}  // namespace

void setHierarchyRefresh(HierarchyRefresh refresh) {
    std::lock_guard<std::mutex> lock(mutex);
    installed = std::move(refresh);
}

HierarchyRefresh hierarchyRefresh() {
    std::lock_guard<std::mutex> lock(mutex);
    return installed;
}

}  // namespace zentrak::model
