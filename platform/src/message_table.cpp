#include "platform/message_table.h"

#include <unordered_map>

#include "platform/winerror.h"

namespace platform {

namespace {

const std::unordered_map<DWORD, std::string_view>& table() {
    static const std::unordered_map<DWORD, std::string_view> messages = {
        {ERROR_SUCCESS, "The operation completed successfully."},
        {ERROR_INVALID_FUNCTION, "Incorrect function."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_INVALID_HANDLE, "The handle is invalid."},
        {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
        {ERROR_INVALID_DATA, "The data is invalid."},
        {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
        {ERROR_NOT_SUPPORTED, "The request is not supported."},
        {ERROR_FILE_EXISTS, "The file exists."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
        {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
        {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
        {ERROR_MORE_DATA, "More data is available."},
        {ERROR_NO_MORE_ITEMS, "No more data is available."},
        {ERROR_CANCELLED, "The operation was canceled by the user."},
        {ERROR_NONE_MAPPED, "No mapping between account names and security IDs was done."},
        {ERROR_NO_SUCH_USER, "The specified account does not exist."},
        {ERROR_NOT_FOUND, "Element not found."},
        {ERROR_INVALID_FLAGS, "Invalid flags."},
        {ERROR_BADDB, "The configuration registry database is corrupt."},
        {ERROR_CANTREAD, "The configuration registry key could not be read."},
        {ERROR_CANTWRITE, "The configuration registry key could not be written."},
        {ERROR_BAD_ARGUMENTS, "One or more arguments are not correct."},
        {ERROR_OLD_WIN_VERSION, "The specified program requires a newer version of Windows."},
        {NTE_BAD_KEY_STATE, "Key not valid for use in specified state."},
        {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
        {ERROR_BAD_PATHNAME, "The specified path is invalid."},
        {ERROR_KEY_DELETED, "The key has been marked for deletion and cannot be used."},
        {ERROR_NO_UNICODE_TRANSLATION, "The text has no mapping to Unicode."},
    };
    return messages;
}

}  // namespace

std::optional<std::string_view> messageText(DWORD code) {
    const auto& messages = table();
    const auto it = messages.find(code);
    if (it == messages.end()) return std::nullopt;
    return it->second;
}

}  // namespace platform
