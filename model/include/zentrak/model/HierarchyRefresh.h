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
HierarchyRefresh hierarchyRefresh();

}  // namespace zentrak::model
