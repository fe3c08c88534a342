/*
 * Flattens a JSON object into one string: the values of its members, in byte order of their names,
 * with no names, quotes or separators. Nested objects and arrays are written in place.
 */
#include "zentrak/model/CanonicalJson.h"

#include <algorithm>

namespace zentrak::model {

// Example: {"b":"x","a":true,"c":2.9,"d":false} writes "a" for the true boolean, then "x", then
// "2", because asInt64 truncates, and nothing for d. Array elements go through the same call, so
// each must be an object or null.
void writeCanonicalJson(std::ostream& out, const Json::Value& value) {
    Json::Value::Members names = value.getMemberNames();  // raises for a value that is not an object or null
    std::sort(names.begin(), names.end());                // std::string orders by unsigned bytes
    for (const auto& name : names) {
        const Json::Value& member = value[name];
        switch (member.type()) {
            case Json::stringValue:
                out << member.asString();
                break;
            case Json::booleanValue:
                if (member.asBool()) out << name;
                break;
            case Json::intValue:
            case Json::uintValue:
            case Json::realValue:
                out << member.asInt64();
                break;
            case Json::arrayValue:
                for (const auto& element : member) writeCanonicalJson(out, element);
                break;
            case Json::objectValue:
                writeCanonicalJson(out, member);
                break;
            case Json::nullValue:
                break;
        }
    }
}

}  // namespace zentrak::model
