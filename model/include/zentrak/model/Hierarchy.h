#pragma once
// The identity hierarchies that the Tarvium desktop service offers: the forms in which the user types
// an identity code, with the masks that guide the typing and the regular expressions that validate it.
#include <cstdint>
#include <string>
#include <vector>

namespace Json {
class Value;
}
namespace pugi {
class xml_node;
}

namespace zentrak::model {

// The result of checking one typed text against a mask.
struct MaskCheck {
    bool success = true;
    std::u16string value;  // what was typed, without the characters that matched literals of the mask
    std::u16string text;   // the formatted value, or a message
};

// The result of checking the typed texts of a hierarchy.
struct MaskCheckResult {
    bool success = true;
    std::vector<std::u16string> values;  // one MaskCheck::value per field tested
    std::u16string text;                 // shown under the form
};

struct Field {
    std::u16string Mask;
    std::u16string RegexValidator;  // see ValidationPattern.h

    // "9" a digit, "a" a letter, "*" either, "?" the rest as typed; other characters are literals.
    static MaskCheck checkMask(const std::u16string& mask, const std::u16string& typed);
    // Whether the whole value matches RegexValidator; an invalid expression raises InvalidPattern, a
    // std::regex_error.
    static bool matchesRegex(const Field& field, const std::u16string& value);

    static Field fromJson(const Json::Value& value);
    static Field fromXml(const pugi::xml_node& element);
    static void toXml(const Field& field, pugi::xml_node element);
};

struct Hierarchy {
    std::u16string DisplayName;
    std::u16string Code;  // sent as the identity type
    std::vector<Field> Fields;

    static MaskCheckResult checkMasks(const Hierarchy& hierarchy, const std::vector<std::u16string>& typed);
    static bool isValidIdentity(const Hierarchy& hierarchy, const std::vector<std::u16string>& values);

    static Hierarchy fromJson(const Json::Value& value);
    static Hierarchy fromXml(const pugi::xml_node& element);
    static void toXml(const Hierarchy& hierarchy, pugi::xml_node element);
};

// The recommended program version.
struct FutureVersion {
    std::u16string AvailableSince;
    std::u16string VersionString;

    static FutureVersion fromJson(const Json::Value& value);
    static FutureVersion fromXml(const pugi::xml_node& element);
    static void toXml(const FutureVersion& version, pugi::xml_node element);
};

// The hierarchy catalogue of one installation.
struct HierarchyList {
    std::u16string LastModified;  // the service's Last-Modified mark, sent back as If-Modified-Since
    uint64_t Expires = 0;         // seconds since 1970-01-01 UTC when to fetch again; 0 = at once
    std::vector<Hierarchy> hierarchies;
    zentrak::model::FutureVersion FutureVersion;

    // The service's answer; LastModified and Expires are not part of it.
    static HierarchyList fromJson(const Json::Value& answer);
    static HierarchyList fromXml(const pugi::xml_node& element);
    static void toXml(const HierarchyList& list, pugi::xml_node element);
};

}  // namespace zentrak::model
