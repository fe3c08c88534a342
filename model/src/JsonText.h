#pragma once
// Texts of service answers: UTF-8 members converted to wide text with the model's converter.
#include <json/json.h>

#include <string>

#include "zentrak/model/Text.h"

namespace zentrak::model::json {

// The member read as text (an absent member is empty; numbers and booleans read as their text).
inline std::u16string text(const Json::Value& object, const char* name) {
    return toWide(object[name].asString());
}

}  // namespace zentrak::model::json
