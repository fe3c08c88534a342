/*
 * Builds the message of a CapiException from a system message and the name of the failing
 * function.
 */
#include "varn/signer/Exceptions.h"

#include "varn/signer/Text.h"

namespace varn::signer {

namespace {

// The same set as std::isspace in the C locale, but independent of the current locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && isSpace(text[end - 1])) --end;
    size_t begin = 0;
    while (begin < end && isSpace(text[begin])) ++begin;
    return text.substr(begin, end - begin);
}

}  // namespace

// Example: a system message "Access is denied." followed by a line break, with function
// "CertOpenStore", becomes "Access is denied. (CertOpenStore)"; an empty function name adds
// nothing.
CapiException::CapiException(const std::u16string& systemMessage, const std::string& functionName)
    : message_(trimmed(toNarrow(systemMessage))) {
    if (!functionName.empty()) message_ += " (" + functionName + ")";
}

}  // namespace varn::signer
