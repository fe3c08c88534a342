/*
 * Wraps a UTF-16 failure text as an exception whose what() gives that text in UTF-8 followed by ":
 * Unreachable".
 */
#include "varn/net/HostNotFoundException.h"

#include "platform/text.h"

namespace varn::net {

HostNotFoundException::HostNotFoundException(const std::u16string& text)
    : message_(platform::utf16ToUtf8(text) + ": Unreachable") {}

const char* HostNotFoundException::what() const noexcept {
    return message_.c_str();
}

}  // namespace varn::net
