#pragma once
// Loading the identity refreshes the hierarchy catalogue of the installation of the configured
// service when it has expired. The refresh talks to the Tarvium desktop service: by default it is
// PavistoInstallation::refreshHierarchies. Tests may install another; with none (null), loading reads
// the catalogue as stored.
#include <functional>

namespace zentrak::model {

class PavistoInstallation;

// Refreshes installation.Hierarchies when needed; sets changed when it changed them. A refresh that
// fails leaves the catalogue as it was; an exception ends the load.
using HierarchyRefresh = std::function<void(PavistoInstallation& installation, bool& changed)>;

void setHierarchyRefresh(HierarchyRefresh refresh);
// The installed refresh; none on a thread inside HierarchyRefreshSuspended.
HierarchyRefresh hierarchyRefresh();

// While it lives, loads on this thread read the catalogue as stored (a save reads the file under its
// lock, where no network request belongs).
class HierarchyRefreshSuspended {
public:
    HierarchyRefreshSuspended();
    ~HierarchyRefreshSuspended();
    HierarchyRefreshSuspended(const HierarchyRefreshSuspended&) = delete;
    HierarchyRefreshSuspended& operator=(const HierarchyRefreshSuspended&) = delete;
};

}  // namespace zentrak::model
