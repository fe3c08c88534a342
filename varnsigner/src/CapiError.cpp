/*
 * Turns a CryptoAPI error code into a CapiException that carries the system's message and the
 * failing function's name. The tolerated overload returns quietly for listed codes.
 */
#include "varn/signer/CapiError.h"

#include <algorithm>
#include <cstdio>

#include "platform/lasterror.h"
#include "platform/message.h"
#include "varn/signer/Exceptions.h"

namespace varn::signer {

namespace {

// Falls back to the code in hex, e.g. "Unknown error 0x80090016", when the system has no text for
// it.
std::u16string systemMessage(std::uint32_t code) {
    if (code == 0) return u"The call failed without giving an error code";
    std::u16string message = platform::systemMessage(code);
    if (message.empty()) {
        char text[40];
        std::snprintf(text, sizeof text, "Unknown error 0x%08X", static_cast<unsigned>(code));
        return std::u16string(text, text + std::char_traits<char>::length(text));
    }
    return message;
}

}  // namespace

void throwCapiError(std::uint32_t code, const std::string& functionName) {
    // Clears the thread's last error, so a later GetLastError does not report this code again.
    SetLastError(0);
    throw CapiException(systemMessage(code), functionName);
}

void throwCapiError(std::initializer_list<std::uint32_t> tolerated, std::uint32_t code,
                    const std::string& functionName) {
    // Zero is never tolerated, even when listed; it throws with the "failed without giving an
    // error code" message.
    if (code != 0 && std::find(tolerated.begin(), tolerated.end(), code) != tolerated.end()) {
        SetLastError(0);
        return;
    }
    throwCapiError(code, functionName);
}

}  // namespace varn::signer
