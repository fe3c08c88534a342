// The hierarchy catalogue in the identity file and in the service's answer.
#include "zentrak/model/Hierarchy.h"

#include "JsonText.h"
#include "XmlText.h"

namespace zentrak::model {

// The JSON answer names the fields in camelCase, while the file keeps the same values under
// PascalCase element names.
Field Field::fromJson(const Json::Value& value) {
    Field field;
    field.Mask = json::text(value, "mask");
    field.RegexValidator = json::text(value, "regexValidator");
    return field;
}

Field Field::fromXml(const pugi::xml_node& element) {
    Field field;
    field.Mask = xml::childText(element, "Mask");
    field.RegexValidator = xml::childText(element, "RegexValidator");
    return field;
}

void Field::toXml(const Field& field, pugi::xml_node element) {
    xml::appendText(element, "Mask", field.Mask);
    xml::appendText(element, "RegexValidator", field.RegexValidator);
}

Hierarchy Hierarchy::fromJson(const Json::Value& value) {
    Hierarchy hierarchy;
    hierarchy.DisplayName = json::text(value, "displayName");
    hierarchy.Code = json::text(value, "code");
    // Each entry of "fields" becomes one Field, in answer order. A missing "fields" gives no
    // fields.
    for (const Json::Value& field : value["fields"]) hierarchy.Fields.push_back(Field::fromJson(field));
    return hierarchy;
}

Hierarchy Hierarchy::fromXml(const pugi::xml_node& element) {
    Hierarchy hierarchy;
    hierarchy.DisplayName = xml::childText(element, "DisplayName");
    hierarchy.Code = xml::childText(element, "Code");
    // Fields are read from the Fields wrapper element, the layout that toXml writes.
    for (const pugi::xml_node& field : element.child("Fields").children("Field"))
        hierarchy.Fields.push_back(Field::fromXml(field));
    return hierarchy;
}

void Hierarchy::toXml(const Hierarchy& hierarchy, pugi::xml_node element) {
    xml::appendText(element, "DisplayName", hierarchy.DisplayName);
    xml::appendText(element, "Code", hierarchy.Code);
    pugi::xml_node fields = element.append_child("Fields");
    for (const Field& field : hierarchy.Fields) Field::toXml(field, fields.append_child("Field"));
}

FutureVersion FutureVersion::fromJson(const Json::Value& value) {
    zentrak::model::FutureVersion version;
    version.AvailableSince = json::text(value, "availableSince");
    version.VersionString = json::text(value, "versionString");
    return version;
}

FutureVersion FutureVersion::fromXml(const pugi::xml_node& element) {
    zentrak::model::FutureVersion version;
    version.AvailableSince = xml::childText(element, "AvailableSince");
    version.VersionString = xml::childText(element, "VersionString");
    return version;
}

void FutureVersion::toXml(const FutureVersion& version, pugi::xml_node element) {
    xml::appendText(element, "AvailableSince", version.AvailableSince);
    xml::appendText(element, "VersionString", version.VersionString);
}

// Builds the catalogue from the whole service answer. LastModified and Expires are not in the
// answer and keep their defaults.
HierarchyList HierarchyList::fromJson(const Json::Value& answer) {
    HierarchyList list;
    const Json::Value& hierarchies = answer["hierarchies"];
    // A missing or non-array "hierarchies" gives an empty list rather than an error.
    if (hierarchies.isArray())
        for (const Json::Value& hierarchy : hierarchies)
            list.hierarchies.push_back(Hierarchy::fromJson(hierarchy));
    // Read even when the member is absent: indexing a const Json::Value with a missing key yields
    // a null value.
    list.FutureVersion = FutureVersion::fromJson(answer["futureVersion"]);
    return list;
}

// LastModified and Expires are attributes of the list element, and the hierarchies are its direct
// Hierarchy children.
HierarchyList HierarchyList::fromXml(const pugi::xml_node& element) {
    HierarchyList list;
    list.LastModified = xml::attributeText(element, "LastModified");
    // A missing or unreadable Expires reads as 0.
    list.Expires = element.attribute("Expires").as_ullong(0);
    for (const pugi::xml_node& hierarchy : element.children("Hierarchy"))
        list.hierarchies.push_back(Hierarchy::fromXml(hierarchy));
    // Without a FutureVersion element the list keeps a default FutureVersion.
    if (const pugi::xml_node version = element.child("FutureVersion"))
        list.FutureVersion = FutureVersion::fromXml(version);
    return list;
}

void HierarchyList::toXml(const HierarchyList& list, pugi::xml_node element) {
    xml::appendAttribute(element, "LastModified", list.LastModified);
    // Written as unsigned long long, so that as_ullong in fromXml reads back the same value.
    element.append_attribute("Expires").set_value(static_cast<unsigned long long>(list.Expires));
    for (const Hierarchy& hierarchy : list.hierarchies)
        Hierarchy::toXml(hierarchy, element.append_child("Hierarchy"));
    // Always written, even with empty fields, so a saved list always has a FutureVersion element
    // to read back.
    FutureVersion::toXml(list.FutureVersion, element.append_child("FutureVersion"));
}

}  // namespace zentrak::model
