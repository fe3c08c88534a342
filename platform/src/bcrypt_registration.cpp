// CNG provider registration, kept in the machine registry:
//   SYSTEM\CurrentControlSet\Control\Cryptography\Providers\<provider>             "Aliases" (REG_MULTI_SZ)
//   ...\Providers\<provider>\UM                                                     "Image" (REG_SZ)
//   ...\Providers\<provider>\UM\<interface, 8 hex digits>                          "Flags", "Functions"
//   ...\Cryptography\Configuration\Local\Default\<interface, 8 hex digits>\<function>  "Providers"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bcrypt.h"
#include "platform/lasterror.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/winerror.h"
#include "registry_store.h"

namespace {

using platform::registry::fold;
using platform::registry::Hive;
using platform::registry::Key;
using platform::registry::Path;
using platform::registry::wideBytes;

// Root under the machine hive that every path in this file extends.
const Path kCryptography = {u"SYSTEM", u"CurrentControlSet", u"Control", u"Cryptography"};

// Works on a copy, so shared bases such as kCryptography stay unchanged.
Path below(const Path& base, std::initializer_list<std::u16string> names) {
    Path path = base;
    path.insert(path.end(), names.begin(), names.end());
    return path;
}

Path providersPath() {
    return below(kCryptography, {u"Providers"});
}

// Eight lowercase hex digits, padded with zeros; interface 1 becomes "00000001".
std::u16string interfaceName(ULONG interfaceId) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(interfaceId));
    return platform::utf8ToUtf16(digits);
}

// Sets the last error that matches status and returns status unchanged. A status not listed here
// gives ERROR_INVALID_FUNCTION.
NTSTATUS fail(NTSTATUS status) {
    DWORD code = ERROR_INVALID_FUNCTION;
    switch (status) {
        case STATUS_ACCESS_DENIED:
            code = ERROR_ACCESS_DENIED;
            break;
        case STATUS_NOT_FOUND:
            code = ERROR_NOT_FOUND;
            break;
        case STATUS_INVALID_PARAMETER:
            code = ERROR_INVALID_PARAMETER;
            break;
        case STATUS_INVALID_HANDLE:
            code = ERROR_INVALID_HANDLE;
            break;
        case STATUS_BUFFER_TOO_SMALL:
            code = ERROR_INSUFFICIENT_BUFFER;
            break;
        case STATUS_NOT_SUPPORTED:
            code = ERROR_NOT_SUPPORTED;
            break;
        case STATUS_NO_MEMORY:
            code = ERROR_NOT_ENOUGH_MEMORY;
            break;
        case STATUS_OBJECT_NAME_COLLISION:
            code = ERROR_ALREADY_EXISTS;
            break;
        default:
            break;
    }
    SetLastError(code);
    return status;
}

// Registry errors other than success, access denied and lack of memory all become
// STATUS_UNSUCCESSFUL. Callers turn ERROR_FILE_NOT_FOUND into STATUS_NOT_FOUND before they get
// here.
NTSTATUS fromRegistry(LONG status) {
    switch (status) {
        case ERROR_SUCCESS:
            return STATUS_SUCCESS;
        case ERROR_ACCESS_DENIED:
            return STATUS_ACCESS_DENIED;
        case ERROR_NOT_ENOUGH_MEMORY:
            return STATUS_NO_MEMORY;
        default:
            return STATUS_UNSUCCESSFUL;
    }
}

// A provider, context or function name: one registry key name.
bool validName(LPCWSTR text) {
    // A name is valid only if splitPath yields exactly one component whose length equals the whole
    // text. Text that splitPath divides into several keys, or changes in length, is rejected.
    if (!text || !*text) return false;
    Path path;
    return platform::registry::splitPath(platform::wideText(text), path) == ERROR_SUCCESS &&
           path.size() == 1 && path.front().size() == platform::wideLength(text);
}

// Reads REG_MULTI_SZ data as UTF-16 units, low byte first. A missing key, a missing value or
// another value type gives an empty list.
std::vector<std::u16string> textList(const Key* key, std::u16string_view valueName) {
    std::vector<std::u16string> texts;
    const auto* value = key ? key->value(valueName) : nullptr;
    if (!value || value->type != REG_MULTI_SZ) return texts;
    std::u16string current;
    // Each NUL ends an entry and empty entries are skipped. A trailing odd byte and a last entry
    // with no NUL after it are dropped.
    for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(value->data[i]) |
                                                 (static_cast<unsigned char>(value->data[i + 1]) << 8));
        if (c == 0) {
            if (!current.empty()) texts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return texts;
}

// Puts a NUL after each text and adds no extra final one. For example, {"a","b"} gives a,0,b,0,
// which textList reads back as the same two texts, and an empty list gives empty data.
std::string listBytes(const std::vector<std::u16string>& texts) {
    std::u16string all;
    for (const auto& text : texts) {
        all += text;
        all += char16_t(0);
    }
    return wideBytes(all);
}

// Looks the context up: only the local default context exists here.
NTSTATUS contextPath(ULONG table, LPCWSTR context, ULONG interfaceId, LPCWSTR function, Path& path) {
    // Only the CRYPT_LOCAL table is accepted. A null or empty context means the default one, and a
    // named context must fold to "DEFAULT", otherwise the result is STATUS_NOT_FOUND.
    if (table != CRYPT_LOCAL || !validName(function)) return STATUS_INVALID_PARAMETER;
    if (context && *context && fold(platform::wideText(context)) != u"DEFAULT") return STATUS_NOT_FOUND;
    path = below(kCryptography, {u"Configuration", u"Local", u"Default", interfaceName(interfaceId),
                                 platform::wideText(function)});
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS BCryptRegisterProvider(LPCWSTR provider, ULONG flags, PCRYPT_PROVIDER_REG registration) {
    // The only flag allowed is CRYPT_OVERWRITE.
    if (!validName(provider) || !registration || (flags & ~CRYPT_OVERWRITE))
        return fail(STATUS_INVALID_PARAMETER);
    // Kernel-mode registrations are refused; only the user-mode image is written.
    if (registration->pKM) return fail(STATUS_NOT_SUPPORTED);
    const CRYPT_IMAGE_REG* image = registration->pUM;
    if (!image || !image->pszImage || !*image->pszImage || (image->cInterfaces && !image->rgpInterfaces) ||
        (registration->cAliases && !registration->rgpszAliases)) {
        return fail(STATUS_INVALID_PARAMETER);
    }
    // Every name is checked before the registry is touched, so a bad entry leaves nothing half
    // written.
    for (ULONG i = 0; i < image->cInterfaces; ++i) {
        const CRYPT_INTERFACE_REG* entry = image->rgpInterfaces[i];
        if (!entry || (entry->cFunctions && !entry->rgpszFunctions)) return fail(STATUS_INVALID_PARAMETER);
        for (ULONG f = 0; f < entry->cFunctions; ++f) {
            if (!validName(entry->rgpszFunctions[f])) return fail(STATUS_INVALID_PARAMETER);
        }
    }
    std::vector<std::u16string> aliases;
    for (ULONG i = 0; i < registration->cAliases; ++i) {
        if (!validName(registration->rgpszAliases[i])) return fail(STATUS_INVALID_PARAMETER);
        aliases.push_back(platform::wideText(registration->rgpszAliases[i]));
    }
    // Refused with STATUS_ACCESS_DENIED before any change is tried.
    if (!platform::registry::writable()) return fail(STATUS_ACCESS_DENIED);

    const Path path = below(providersPath(), {platform::wideText(provider)});
    NTSTATUS result = STATUS_SUCCESS;
    // The lambda sets changed only when it altered the hive. A collision returns ERROR_SUCCESS to
    // modify with changed left false, and result carries the collision out.
    const LONG status = platform::registry::modify([&](Hive& hive, bool& changed) -> LONG {
        if (hive.find(path)) {
            if (!(flags & CRYPT_OVERWRITE)) {
                result = STATUS_OBJECT_NAME_COLLISION;
                return ERROR_SUCCESS;
            }
            // With CRYPT_OVERWRITE the old provider key is removed and rebuilt only from this
            // registration.
            hive.remove(path);
        }
        bool created = false;
        Key* key = hive.create(path, created);
        // The Aliases value is written only when there is at least one alias.
        if (!aliases.empty()) key->setValue(u"Aliases", REG_MULTI_SZ, listBytes(aliases));
        Key* userMode = hive.create(below(path, {u"UM"}), created);
        userMode->setValue(u"Image", REG_SZ, wideBytes(platform::wideText(image->pszImage)));
        for (ULONG i = 0; i < image->cInterfaces; ++i) {
            const CRYPT_INTERFACE_REG* entry = image->rgpInterfaces[i];
            Key* interfaceKey = hive.create(below(path, {u"UM", interfaceName(entry->dwInterface)}), created);
            const DWORD flagsValue = entry->dwFlags;
            // Flags is stored as the DWORD's raw bytes in host byte order.
            interfaceKey->setValue(
                u"Flags", REG_DWORD,
                std::string(reinterpret_cast<const char*>(&flagsValue), sizeof flagsValue));
            std::vector<std::u16string> functions;
            for (ULONG f = 0; f < entry->cFunctions; ++f)
                functions.push_back(platform::wideText(entry->rgpszFunctions[f]));
            // Written even for an interface with no functions, which leaves it with empty data.
            interfaceKey->setValue(u"Functions", REG_MULTI_SZ, listBytes(functions));
        }
        changed = true;
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return fail(fromRegistry(status));
    // A collision is reported only after modify itself has succeeded.
    return result == STATUS_SUCCESS ? STATUS_SUCCESS : fail(result);
}

NTSTATUS BCryptUnregisterProvider(LPCWSTR provider) {
    if (!validName(provider)) return fail(STATUS_INVALID_PARAMETER);
    if (!platform::registry::writable()) return fail(STATUS_ACCESS_DENIED);
    const Path path = below(providersPath(), {platform::wideText(provider)});
    const LONG status = platform::registry::modify([&](Hive& hive, bool& changed) -> LONG {
        // A provider that is not there makes modify return ERROR_FILE_NOT_FOUND, which becomes
        // STATUS_NOT_FOUND below.
        changed = hive.remove(path);
        return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (status == ERROR_FILE_NOT_FOUND) return fail(STATUS_NOT_FOUND);
    return status == ERROR_SUCCESS ? STATUS_SUCCESS : fail(fromRegistry(status));
}

NTSTATUS BCryptAddContextFunctionProvider(ULONG table, LPCWSTR context, ULONG interfaceId, LPCWSTR function,
                                          LPCWSTR provider, ULONG position) {
    Path path;
    if (const NTSTATUS status = contextPath(table, context, interfaceId, function, path);
        status != STATUS_SUCCESS) {
        return fail(status);
    }
    if (!validName(provider)) return fail(STATUS_INVALID_PARAMETER);
    if (!platform::registry::writable()) return fail(STATUS_ACCESS_DENIED);
    const std::u16string name = platform::wideText(provider);
    const LONG status = platform::registry::modify([&](Hive& hive, bool& changed) -> LONG {
        // A missing function key gives an empty list, so the first provider creates it.
        std::vector<std::u16string> providers = textList(hive.find(path), u"Providers");
        for (const auto& entry : providers) {
            // A provider already in the list, compared after fold, counts as success. Nothing
            // changes, not even its position.
            if (fold(entry) == fold(name)) return ERROR_SUCCESS;
        }
        // A position past the end appends. With two providers, position 5 inserts at index 2, and
        // position 0 puts the new provider first.
        const size_t at = position >= providers.size() ? providers.size() : position;
        providers.insert(providers.begin() + static_cast<std::ptrdiff_t>(at), name);
        bool created = false;
        hive.create(path, created)->setValue(u"Providers", REG_MULTI_SZ, listBytes(providers));
        changed = true;
        return ERROR_SUCCESS;
    });
    return status == ERROR_SUCCESS ? STATUS_SUCCESS : fail(fromRegistry(status));
}

NTSTATUS BCryptRemoveContextFunctionProvider(ULONG table, LPCWSTR context, ULONG interfaceId,
                                             LPCWSTR function, LPCWSTR provider) {
    Path path;
    if (const NTSTATUS status = contextPath(table, context, interfaceId, function, path);
        status != STATUS_SUCCESS) {
        return fail(status);
    }
    if (!validName(provider)) return fail(STATUS_INVALID_PARAMETER);
    if (!platform::registry::writable()) return fail(STATUS_ACCESS_DENIED);
    // The name is folded once here; each entry is folded as it is compared.
    const std::u16string name = fold(platform::wideText(provider));
    const LONG status = platform::registry::modify([&](Hive& hive, bool& changed) -> LONG {
        Key* key = hive.find(path);
        std::vector<std::u16string> providers = textList(key, u"Providers");
        const size_t before = providers.size();
        providers.erase(std::remove_if(providers.begin(), providers.end(),
                                       [&](const std::u16string& entry) { return fold(entry) == name; }),
                        providers.end());
        // Nothing removed means not found. A missing key also ends here through an empty list, so
        // key is never null in the else branch below.
        if (providers.size() == before) return ERROR_FILE_NOT_FOUND;
        if (providers.empty()) {
            // Removing the last provider removes the function's key as well.
            hive.remove(path);
        } else {
            key->setValue(u"Providers", REG_MULTI_SZ, listBytes(providers));
        }
        changed = true;
        return ERROR_SUCCESS;
    });
    if (status == ERROR_FILE_NOT_FOUND) return fail(STATUS_NOT_FOUND);
    return status == ERROR_SUCCESS ? STATUS_SUCCESS : fail(fromRegistry(status));
}

NTSTATUS BCryptEnumRegisteredProviders(ULONG* bufferSize, PCRYPT_PROVIDERS* buffer) {
    if (!bufferSize || !buffer) return fail(STATUS_INVALID_PARAMETER);
    // Works on a snapshot read into a local hive, so no registry lock is held while the buffer is
    // built.
    Hive hive;
    if (const LONG status = platform::registry::read(hive); status != ERROR_SUCCESS)
        return fail(fromRegistry(status));
    std::vector<std::u16string> names;
    if (const Key* providers = hive.find(providersPath())) {
        for (const auto& entry : providers->subkeys) names.push_back(entry.second->name);
    }
    // The block holds the header, then one pointer per name, then the NUL-terminated texts. For
    // example, "A" and "BC" need the header, two pointers and 5 WCHARs.
    size_t needed = sizeof(CRYPT_PROVIDERS) + names.size() * sizeof(PWSTR);
    for (const auto& name : names) needed += (name.size() + 1) * sizeof(WCHAR);
    // The size has to fit in the ULONG reported back through bufferSize.
    if (needed > 0xFFFFFFFFu) return fail(STATUS_NO_MEMORY);

    unsigned char* block = reinterpret_cast<unsigned char*>(*buffer);
    // A null *buffer gets a fresh calloc block, which the caller frees with BCryptFreeBuffer. A
    // caller's buffer is filled in place only if *bufferSize is large enough.
    if (!block) {
        block = static_cast<unsigned char*>(std::calloc(1, needed));
        if (!block) return fail(STATUS_NO_MEMORY);
    } else if (*bufferSize < needed) {
        *bufferSize = static_cast<ULONG>(needed);
        return fail(STATUS_BUFFER_TOO_SMALL);
    }
    auto* list = reinterpret_cast<CRYPT_PROVIDERS*>(block);
    auto* pointers = reinterpret_cast<PWSTR*>(block + sizeof(CRYPT_PROVIDERS));
    // The list's pointers point into the same block, so one free releases everything.
    auto* text = reinterpret_cast<WCHAR*>(block + sizeof(CRYPT_PROVIDERS) + names.size() * sizeof(PWSTR));
    list->cProviders = static_cast<ULONG>(names.size());
    list->rgpszProviders = pointers;
    for (size_t i = 0; i < names.size(); ++i) {
        pointers[i] = text;
        std::memcpy(text, names[i].c_str(), (names[i].size() + 1) * sizeof(WCHAR));
        text += names[i].size() + 1;
    }
    *buffer = list;
    *bufferSize = static_cast<ULONG>(needed);
    return STATUS_SUCCESS;
}

// Releases blocks that BCryptEnumRegisteredProviders allocated with calloc.
void BCryptFreeBuffer(PVOID buffer) {
    std::free(buffer);
}
