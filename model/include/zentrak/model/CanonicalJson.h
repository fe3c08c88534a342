#pragma once
// The canonical text of a JSON body, which a request token signs: members sorted by name (unsigned
// bytes), no names, quotes or separators. Strings as stored; true as the member's name; false and
// null as nothing; numbers as signed 64-bit decimals (reals truncated); objects, and arrays of
// objects, in place. Another value where an object belongs, or a number outside the signed 64-bit
// range, raises the JSON library's error (Json::LogicError).
#include <json/json.h>

#include <ostream>

namespace zentrak::model {

void writeCanonicalJson(std::ostream& out, const Json::Value& value);

}  // namespace zentrak::model
