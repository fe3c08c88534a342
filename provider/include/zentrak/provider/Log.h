#pragma once
// The provider log: one line per event appended to "ZENTRAK_PROVIDER.log" at the root of drive C:
// (platform::Location::DriveRoot). Each line is
//   dd/mm/yyyy hh:mm:ss - <arguments joined by one blank>\r\n
// in local time. The file is opened and closed for every line, created owner-only (0600), and a line
// that cannot be written is lost without a sign. Nothing secret may be passed to writeLog.
#include <ctime>
#include <string>
#include <string_view>
#include <type_traits>

namespace zentrak::provider {

// Put before an exception's message: "*** Exceção: " in Windows-1252.
inline constexpr const char* kExceptionText = "*** Exce\xE7\xE3o: ";

// Where the log is written.
std::string logFilePath();

// One line as written for the given local time and message, with its line end.
std::string formatLogLine(const std::tm& localTime, std::string_view message);

// Appends one line with the current local time (platform::clock()). Never fails visibly and keeps the
// thread's last error and errno.
void writeLogLine(std::string_view message) noexcept;

namespace detail {

template <typename T>
void appendLogArgument(std::string& message, const T& argument) {
    if (!message.empty()) message += ' ';
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, char>) {
        static_assert(!sizeof(T), "log a text or a number");
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        message += std::to_string(static_cast<long long>(argument));
    } else if constexpr (std::is_integral_v<T>) {
        message += std::to_string(static_cast<unsigned long long>(argument));
    } else {
        message += std::string_view(argument);
    }
}

}  // namespace detail

// Writes one line of one to three arguments, each an 8-bit text (written byte for byte) or a number
// (signed numbers with a minus sign when negative).
template <typename... Arguments>
void writeLog(const Arguments&... arguments) noexcept {
    static_assert(sizeof...(Arguments) >= 1 && sizeof...(Arguments) <= 3, "one to three arguments");
    try {
        std::string message;
        (detail::appendLogArgument(message, arguments), ...);
        writeLogLine(message);
    } catch (...) {
    }
}

}  // namespace zentrak::provider
