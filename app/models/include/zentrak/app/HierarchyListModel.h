#pragma once
// The identity hierarchies of the active Pavisto installation, one HierarchyItemModel per row. The
// items are built at the first count that finds an installation and then kept for the program's life
// (QML holds them).
#include <QAbstractListModel>
#include <memory>

#include "zentrak/app/HierarchyItemModel.h"
#include "zentrak/app/IdentityPointer.h"

namespace zentrak::app {

class VerificationConnectionServer;

class HierarchyListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Roles { DisplayNameRole = Qt::UserRole + 1, CodeRole };

    explicit HierarchyListModel(VerificationConnectionServer* connectionServer, QObject* parent = nullptr);
    ~HierarchyListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A new installation exists: its hierarchies become rows when there are none yet.
    void reloadHierarchies();

signals:
    // Connected to the offline flag; this model has no job and never emits it.
    void offLineServer(bool value);

public slots:
    // Resets every item's form.
    void resetThisModel();
    // The item of the row, or null past the last row.
    HierarchyItemModel* at(uint itemId) const;
    void setPtrZentrak(zentrak::model::Zentrak* ptrZentrak);

private:
    struct Pimpl;
    // Builds the items when there are none and the identity file holds an installation.
    void buildItems() const;
    // The hierarchies of the active installation; none without one.
    std::vector<zentrak::model::Hierarchy> activeHierarchies() const;

    std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace zentrak::app
