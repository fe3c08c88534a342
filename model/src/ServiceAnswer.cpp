/*
 * Parses service answers with the JSON library after a cheap scan that refuses text nesting arrays
 * and objects more than kDeepestAnswer levels deep. The scan ignores brackets inside strings and
 * steps over each escaped character, so an escaped quote does not end a string.
 */
#include "ServiceAnswer.h"

#include <sstream>

namespace zentrak::model {

namespace {

constexpr size_t kDeepestAnswer = 64;

bool nestsTooDeep(const std::string& text) {
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Example: 65 opening brackets in a row refuse the text at the 65th. A closing bracket
            // at depth zero is ignored rather than taking the depth below zero.
            if (++depth > kDeepestAnswer) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

bool parseServiceAnswer(const std::string& text, Json::Value& value, std::string& errors) {
    if (nestsTooDeep(text)) {
        errors = "JSON nested deeper than " + std::to_string(kDeepestAnswer) + " levels";
        return false;
    }
    Json::CharReaderBuilder reader;
    reader["collectComments"] = false;
    try {
        std::istringstream in(text);
        return Json::parseFromStream(reader, in, &value, &errors);
    } catch (const Json::Exception& error) {
        errors = error.what();
        return false;
    }
}

}  // namespace zentrak::model
