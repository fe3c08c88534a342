#include "EmailPattern.h"

#include <regex>

namespace varn::signer {
namespace {

// 64 characters, "@", 255. Longer texts are not matched at all: the regular-expression matcher
// recurses per character and would exhaust the stack.
constexpr size_t kLongestEmail = 320;

const std::regex& emailPattern() {
    static const std::regex pattern(
        R"re((?:[a-z0-9!#$%&'*+/=?^_{|}~-]+(?:\.[a-z0-9!#$%&'*+/=?^_{|}~-]+)*|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*")@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5a\x53-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))re",
        std::regex::ECMAScript);
    return pattern;
}

}  // namespace

bool matchesEmailPattern(const std::string& text) {
    return text.size() <= kLongestEmail && std::regex_match(text, emailPattern());
}

}  // namespace varn::signer
