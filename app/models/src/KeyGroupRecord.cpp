/*
 * Turns the key groups and key references of an identity into plain records for the screens, and
 * finds a group again from its text key. The key is "SMARTPHONE:" plus the hash for groups that
 * are devices, and "CLOUD:" plus the desktop code for every other group. findKeyGroup rebuilds the
 * key for each owner and compares strings, returning the first match or nullptr for an empty or
 * unknown key. Certificate rows take the friendly name, the validity end date and, when the
 * reference has an owner, that owner's record.
 */
#include "zentrak/app/KeyGroupRecord.h"

#include <exception>

#include "varn/signer/CertificateDetail.h"
#include "zentrak/app/QtText.h"
#include "zentrak/model/Device.h"
#include "zentrak/model/Wallet.h"

namespace zentrak::app {

using zentrak::model::KeyGroup;
using zentrak::model::KeyGroupType;

QString keyGroupKey(const KeyGroup& group) {
    if (const auto* device = dynamic_cast<const zentrak::model::Device*>(&group))
        return QStringLiteral("SMARTPHONE:") + fromWide(device->Hash);
    return QStringLiteral("CLOUD:") + fromWide(group.desktopCode());
}

KeyGroupRecord keyGroupRecord(const KeyGroup& group) {
    KeyGroupRecord record;
    record.name = fromWide(group.displayName());
    record.type = static_cast<int>(group.groupType());
    record.authorizationMode = fromWide(group.authorizationMode());
    record.key = keyGroupKey(group);
    return record;
}

QString keyGroupTypeText(int type) {
    if (type == static_cast<int>(KeyGroupType::CLOUD)) return QStringLiteral("CLOUD");
    if (type == static_cast<int>(KeyGroupType::SMARTPHONE)) return QStringLiteral("SMARTPHONE");
    // Any type other than the two known ones gives an empty string.
    return QString();
}

namespace {

QString validUntil(const varn::signer::Certificate& certificate) {
    try {
        // A certificate whose detail cannot be read gets an empty date instead of stopping the
        // whole listing.
        return fromUtf8(certificate.detail()->validity.endDateText());
    } catch (const std::exception&) {
        return QString();
    }
}

}  // namespace

std::vector<CertificateRow> certificateRows(zentrak::model::Zentrak& identity) {
    std::vector<CertificateRow> rows;
    for (const zentrak::model::KeyReference* reference : identity.keyReferences()) {
        CertificateRow row;
        row.certificateName = fromWide(reference->FriendlyName);
        row.validUntil = validUntil(reference->Certificate);
        if (reference->owner) row.group = keyGroupRecord(*reference->owner);
        rows.push_back(std::move(row));
    }
    return rows;
}

KeyGroup* findKeyGroup(zentrak::model::Zentrak& identity, const QString& key) {
    if (key.isEmpty()) return nullptr;
    for (zentrak::model::KeyReference* reference : identity.keyReferences())
        if (reference->owner && keyGroupKey(*reference->owner) == key) return reference->owner;
    return nullptr;
}

}  // namespace zentrak::app
