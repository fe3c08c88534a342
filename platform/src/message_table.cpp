/*
 * Holds the English text of every Win32, CryptoAPI and CNG error code the layer reports and looks
 * a code up by exact value. FormatMessageW adds the line ending.
 */
#include "platform/message_table.h"

#include <unordered_map>

#include "platform/winerror.h"

namespace platform {

namespace {

const std::unordered_map<DWORD, std::string_view>& table() {
    // Built on the first call, which the language makes thread-safe. The views point at string
    // literals, so they stay valid for the whole process. Win32 errors and HRESULT-style codes
    // share one DWORD key space, and should two constants have the same value only the first entry
    // would be kept.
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
        {ERROR_DISK_FULL, "There is not enough space on the disk."},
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
        {ERROR_NO_MORE_FILES, "There are no more files."},
        {ERROR_INVALID_PASSWORD, "The password is not correct."},
        {NTE_BAD_UID, "The provider handle is not valid."},
        {NTE_BAD_HASH, "The hash handle is not valid."},
        {NTE_BAD_KEY, "The key handle is not valid."},
        {NTE_BAD_LEN, "The length is not valid."},
        {NTE_BAD_DATA, "The data is not valid."},
        {NTE_BAD_SIGNATURE, "The signature is not valid."},
        {NTE_BAD_ALGID, "The algorithm is not valid."},
        {NTE_BAD_FLAGS, "The flags are not valid."},
        {NTE_BAD_TYPE, "The type is not valid."},
        {NTE_BAD_HASH_STATE, "The hash is not in a state that allows this operation."},
        {NTE_NO_KEY, "The key does not exist."},
        {NTE_NO_MEMORY, "The provider ran out of memory."},
        {NTE_EXISTS, "The object already exists."},
        {NTE_PERM, "Access denied."},
        {NTE_NOT_FOUND, "The object was not found."},
        {NTE_BAD_PROVIDER, "The provider is not valid."},
        {NTE_BAD_PROV_TYPE, "The provider type is not valid."},
        {NTE_BAD_KEYSET, "The key container does not exist."},
        {NTE_PROV_TYPE_NOT_DEF, "The provider type is not defined."},
        {NTE_KEYSET_NOT_DEF, "The provider does not exist."},
        {NTE_PROV_TYPE_NO_MATCH, "The provider type does not match the provider."},
        {NTE_BAD_KEYSET_PARAM, "The key container name is not valid."},
        {NTE_FAIL, "The provider failed."},
        {NTE_SILENT_CONTEXT, "The provider would have to ask the user, but it may not."},
        {NTE_INVALID_HANDLE, "The handle is not valid."},
        {NTE_INVALID_PARAMETER, "A parameter is not valid."},
        {NTE_BUFFER_TOO_SMALL, "The buffer is too small for the result."},
        {NTE_NOT_SUPPORTED, "The operation is not supported."},
        {NTE_NO_MORE_ITEMS, "There are no more items."},
        {NTE_DECRYPTION_FAILURE, "The data could not be decrypted."},
        {NTE_INTERNAL_ERROR, "The provider met an internal error."},
        {NTE_UI_REQUIRED, "The operation needs the user to answer a prompt."},
        {NTE_INCORRECT_PASSWORD, "The password or PIN is not correct."},
        {NTE_USER_CANCELLED, "The user cancelled the operation."},
        {CRYPT_E_NOT_FOUND, "The object or property was not found."},
        {CRYPT_E_EXISTS, "The object or property already exists."},
        {CRYPT_E_NO_KEY_PROPERTY, "The certificate has no private key property."},
        {CRYPT_E_ASN1_BADTAG, "The encoded data is not what was expected."},
        {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
        {ERROR_BAD_PATHNAME, "The specified path is invalid."},
        {ERROR_KEY_DELETED, "The key has been marked for deletion and cannot be used."},
        {ERROR_NO_UNICODE_TRANSLATION, "The text has no mapping to Unicode."},
        {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
        {ERROR_CONTROL_ID_NOT_FOUND, "Control ID not found."},
        {ERROR_RESOURCE_NAME_NOT_FOUND, "The specified resource name cannot be found in the image file."},
        {ERROR_DIALOG_NO_DISPLAY, "No display is available to show the dialog."},
        {ERROR_DIALOG_HOST_NOT_FOUND, "The program that shows dialogs (zentrak-dialog-host) was not found."},
        {ERROR_DIALOG_HOST_FAILED, "The program that shows dialogs stopped before the dialog was closed."},
    };
    return messages;
}

}  // namespace

// Exact lookup only: a code absent from the table, including a facility-wrapped form of a listed
// Win32 error, gives nothing.
std::optional<std::string_view> messageText(DWORD code) {
    const auto& messages = table();
    const auto it = messages.find(code);
    if (it == messages.end()) return std::nullopt;
    // The view is not zero-terminated by contract, so callers must use its size.
    return it->second;
}

}  // namespace platform
