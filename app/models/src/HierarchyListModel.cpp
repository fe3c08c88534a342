/*
 * Lists the hierarchies of the active Pavisto installation as HierarchyItemModel children. The
 * items are built from the identity stored by setPtrZentrak, on the first rowCount or in
 * reloadHierarchies. A later identity does not rebuild them. While reloadHierarchies announces the
 * insertion, the announcing flag keeps rowCount from building items, so views see the old empty
 * count until the items exist.
 */
#include "zentrak/app/HierarchyListModel.h"

#include <QQmlEngine>
#include <exception>
#include <vector>

#include "zentrak/app/InstallationCheck.h"
#include "zentrak/app/VerificationConnectionServer.h"

namespace zentrak::app {

struct HierarchyListModel::Pimpl {
    // Parented to the list, so they are deleted with it.
    std::vector<HierarchyItemModel*> items;  // children of the list model
    bool announcing = false;                 // rows are being announced: a count builds nothing
    zentrak::model::Zentrak* ptrZentrak = nullptr;
};

HierarchyListModel::HierarchyListModel(VerificationConnectionServer* connectionServer, QObject* parent)
    : QAbstractListModel(parent), pimpl_(std::make_shared<Pimpl>()) {
    connect(this, &HierarchyListModel::offLineServer, connectionServer,
            &VerificationConnectionServer::setOffLine);
}

HierarchyListModel::~HierarchyListModel() = default;

std::vector<zentrak::model::Hierarchy> HierarchyListModel::activeHierarchies() const {
    // No identity, no installation file or a failing read all give no hierarchies.
    if (!pimpl_->ptrZentrak || !hasAnInstallationFile()) return {};
    try {
        return pimpl_->ptrZentrak->activePavistoInstallation().Hierarchies.hierarchies;
    } catch (const std::exception&) {
        return {};
    }
}

void HierarchyListModel::buildItems() const {
    if (!pimpl_->items.empty() || pimpl_->announcing) return;
    // The cast is needed only to pass the list as the items' parent.
    auto* self = const_cast<HierarchyListModel*>(this);  // the items are the list's children
    for (const zentrak::model::Hierarchy& hierarchy : activeHierarchies())
        pimpl_->items.push_back(new HierarchyItemModel(hierarchy, self));
}

int HierarchyListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // Building on the first count gives views rows even when reloadHierarchies was never called.
    buildItems();
    return static_cast<int>(pimpl_->items.size());
}

QVariant HierarchyListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return QVariant();
    const HierarchyItemModel* item = pimpl_->items[static_cast<size_t>(index.row())];
    switch (role) {
        case DisplayNameRole:
            return item->displayName();
        case CodeRole:
            return item->code();
        default:
            return QVariant();
    }
}

QVariant HierarchyListModel::headerData(int, Qt::Orientation, int) const {
    // Gives the same title for every section, orientation and role.
    return QStringLiteral("Hierarquias");
}

QHash<int, QByteArray> HierarchyListModel::roleNames() const {
    return {{DisplayNameRole, "displayName"}, {CodeRole, "code"}};
}

void HierarchyListModel::reloadHierarchies() {
    if (!pimpl_->items.empty()) return;  // the rows are there already and are never rebuilt
    const int count = static_cast<int>(activeHierarchies().size());
    // With nothing to list, no insertion is announced.
    if (count == 0) return;
    // Views may call rowCount inside beginInsertRows, and it must still report zero there.
    pimpl_->announcing = true;
    beginInsertRows(QModelIndex(), 0, count - 1);
    pimpl_->announcing = false;
    // The items are built between begin and end, matching the announced rows 0 to count-1.
    buildItems();
    endInsertRows();
}

void HierarchyListModel::resetThisModel() {
    // Clears each item's typed codes; the names and codes the rows show are unchanged, but views
    // are told that every row changed.
    for (HierarchyItemModel* item : pimpl_->items) item->resetThisModel();
    if (!pimpl_->items.empty()) emit dataChanged(index(0), index(static_cast<int>(pimpl_->items.size()) - 1));
}

HierarchyItemModel* HierarchyListModel::at(uint itemId) const {
    // An out-of-range id gives null; rowCount may build the items first.
    if (itemId >= static_cast<uint>(rowCount())) return nullptr;
    HierarchyItemModel* item = pimpl_->items[itemId];
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);  // the list keeps it
    return item;
}

void HierarchyListModel::setPtrZentrak(zentrak::model::Zentrak* ptrZentrak) {
    // Only stored; items built from an earlier identity remain.
    pimpl_->ptrZentrak = ptrZentrak;
}

}  // namespace zentrak::app
