/*
 * Represents one identity hierarchy as an input form of up to three code fields. The hierarchy's
 * fields set how many inputs show and how wide each one is. Every change to a typed code emits
 * identityCodeChanged, which the constructor wires to refreshResultMask. That slot checks the
 * codes against the hierarchy's masks and keeps the accepted values in values_. isValidIdentity
 * and identityQuery read values_, so they reflect the last check rather than the raw text.
 */
#include "zentrak/app/HierarchyItemModel.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "zentrak/app/PropertyAssign.h"
#include "zentrak/app/QtText.h"

namespace zentrak::app {

using zentrak::model::Hierarchy;

HierarchyItemModel::HierarchyItemModel(QObject* parent) : QObject(parent) {
    connect(this, &HierarchyItemModel::identityCodeChanged, this, &HierarchyItemModel::refreshResultMask);
}

HierarchyItemModel::HierarchyItemModel(const Hierarchy& hierarchy, QObject* parent)
    : HierarchyItemModel(parent) {
    hierarchy_ = hierarchy;
    displayName_ = fromWide(hierarchy.DisplayName);
    code_ = fromWide(hierarchy.Code);
    const auto& fields = hierarchy.Fields;
    // A hierarchy without fields gives the first input a width of 0.
    identityCode1Length_ = fields.empty() ? 0 : fieldWidth(fields[0].Mask);
    displayIdentityCode2_ = fields.size() >= 2;
    identityCode2Length_ = fields.size() >= 2 ? fieldWidth(fields[1].Mask) : 0;
    displayIdentityCode3_ = fields.size() >= 3;
    identityCode3Length_ = fields.size() >= 3 ? fieldWidth(fields[2].Mask) : 0;
}

int HierarchyItemModel::fieldWidth(const std::u16string& mask) {
    // A '?' in the mask gives a fixed 360; otherwise 18 per character, at least 100. A
    // four-character mask gives 72, raised to 100; an eight-character one gives 144.
    if (mask.find(u'?') != std::u16string::npos) return 360;
    return std::max(100, 18 * static_cast<int>(mask.size()));
}

void HierarchyItemModel::setDisplayName(const QString& value) {
    assignProperty(this, displayName_, value, &HierarchyItemModel::itemChanged);
}
void HierarchyItemModel::setCode(const QString& value) {
    assignProperty(this, code_, value, &HierarchyItemModel::itemChanged);
}
void HierarchyItemModel::setIdentityCode1(const QString& value) {
    assignProperty(this, identityCode1_, value, &HierarchyItemModel::identityCodeChanged);
}
void HierarchyItemModel::setIdentityCode2(const QString& value) {
    assignProperty(this, identityCode2_, value, &HierarchyItemModel::identityCodeChanged);
}
void HierarchyItemModel::setIdentityCode3(const QString& value) {
    assignProperty(this, identityCode3_, value, &HierarchyItemModel::identityCodeChanged);
}
void HierarchyItemModel::setIdentityCode1Length(int value) {
    assignProperty(this, identityCode1Length_, value, &HierarchyItemModel::itemChanged);
}
void HierarchyItemModel::setIdentityCode2Length(int value) {
    assignProperty(this, identityCode2Length_, value, &HierarchyItemModel::itemChanged);
}
void HierarchyItemModel::setIdentityCode3Length(int value) {
    assignProperty(this, identityCode3Length_, value, &HierarchyItemModel::itemChanged);
}
void HierarchyItemModel::setDisplayIdentityCode2(bool value) {
    assignProperty(this, displayIdentityCode2_, value, &HierarchyItemModel::itemChanged);
}
void HierarchyItemModel::setDisplayIdentityCode3(bool value) {
    assignProperty(this, displayIdentityCode3_, value, &HierarchyItemModel::itemChanged);
}
void HierarchyItemModel::setResultMask(const QString& value) {
    assignProperty(this, resultMask_, value, &HierarchyItemModel::resultMaskChanged);
}
void HierarchyItemModel::setMaskSuccess(bool value) {
    assignProperty(this, maskSuccess_, value, &HierarchyItemModel::resultMaskChanged);
}

void HierarchyItemModel::refreshResultMask() {
    // A form without a hierarchy never runs the check, so its mask text and success flag stay as
    // they were set.
    if (!hierarchy_) return;
    // Only shown inputs are checked, so text left in a hidden field is not sent.
    std::vector<std::u16string> typed{toWide(identityCode1_)};
    if (displayIdentityCode2_) typed.push_back(toWide(identityCode2_));
    if (displayIdentityCode3_) typed.push_back(toWide(identityCode3_));
    const zentrak::model::MaskCheckResult result = Hierarchy::checkMasks(*hierarchy_, typed);
    // Cleared first so values from a longer earlier result do not linger; at most values_.size()
    // entries are copied.
    values_ = {};
    for (size_t i = 0; i < result.values.size() && i < values_.size(); ++i) values_[i] = result.values[i];
    // Both fields are set directly and announced by one signal instead of two setter calls.
    resultMask_ = fromWide(result.text);
    maskSuccess_ = result.success;
    emit resultMaskChanged();
}

bool HierarchyItemModel::isValidIdentity() const {
    if (!hierarchy_) return false;
    try {
        // Any exception from the check counts as invalid.
        return Hierarchy::isValidIdentity(*hierarchy_, {values_.begin(), values_.end()});
    } catch (const std::exception&) {
        return false;
    }
}

zentrak::model::IdentityQuery HierarchyItemModel::identityQuery() const {
    zentrak::model::IdentityQuery query;
    query.identityCode = values_[0];
    // Later values are joined with '&' and empty ones are skipped: values "12", "", "7" give
    // "12&7".
    for (size_t i = 1; i < values_.size(); ++i)
        if (!values_[i].empty()) query.identityCode += u"&" + values_[i];
    // Without a hierarchy, the type stays at the query's default.
    if (hierarchy_) query.identityType = hierarchy_->Code;
    return query;
}

void HierarchyItemModel::resetThisModel() {
    values_ = {};
    identityCode1_.clear();
    identityCode2_.clear();
    identityCode3_.clear();
    // The signal reruns refreshResultMask, so the mask text follows the cleared codes.
    emit identityCodeChanged();
}

}  // namespace zentrak::app
