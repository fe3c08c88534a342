#pragma once
// What the screens show of a key group and of its keys, copied out of the identity, and how a copy
// finds its key group again: by a key that a refresh does not change (the phone's device code, the
// Lumora account's desktop code).
#include <QString>
#include <vector>

#include "zentrak/model/KeyGroup.h"
#include "zentrak/model/Zentrak.h"

namespace zentrak::app {

struct KeyGroupRecord {
    QString name;   // displayName
    int type = -1;  // KeyGroupType; -1 for none
    QString authorizationMode;
    QString key;  // see keyGroupKey

    bool empty() const { return key.isEmpty(); }
};

// One row of the certificate table.
struct CertificateRow {
    QString certificateName;  // the key reference's FriendlyName
    QString validUntil;       // day/month/year
    KeyGroupRecord group;
};

// "SMARTPHONE:" + device code, "CLOUD:" + desktop code.
QString keyGroupKey(const zentrak::model::KeyGroup& group);
KeyGroupRecord keyGroupRecord(const zentrak::model::KeyGroup& group);
// "CLOUD", "SMARTPHONE", or empty for another type.
QString keyGroupTypeText(int type);

// Rows for the identity's key references, in their order.
std::vector<CertificateRow> certificateRows(zentrak::model::Zentrak& identity);

// The group of the identity with that key; null when it has gone.
zentrak::model::KeyGroup* findKeyGroup(zentrak::model::Zentrak& identity, const QString& key);

}  // namespace zentrak::app
