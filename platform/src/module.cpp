/*
 * Maps module handles, which here are image start addresses, to the file path of the loaded
 * object, and answers GetModuleFileNameW with that path as UTF-16. modulePath walks the loaded
 * objects with dl_iterate_phdr and matches each one's page-rounded lowest loadable address against
 * the handle. The executable's path comes from /proc/self/exe. moduleContaining turns an address
 * inside a loaded object into a handle through dladdr.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <elf.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/lasterror.h"
#include "platform/text.h"
#include "platform/winerror.h"

namespace {

// The address at which an object's image starts: its lowest loadable segment.
uintptr_t imageStart(const dl_phdr_info* info) {
    // UINTPTR_MAX marks that no PT_LOAD segment has been seen yet; an object without one yields 0,
    // which no non-null handle equals.
    uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD && header.p_vaddr < lowest) lowest = header.p_vaddr;
    }
    if (lowest == UINTPTR_MAX) return 0;
    // Example: with dlpi_addr 0x7f0000001000, a lowest p_vaddr of 0x200 and 4096-byte pages, the
    // sum 0x7f0000001200 rounds down to 0x7f0000001000.
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    return (info->dlpi_addr + lowest) & ~(page - 1);
}

std::string executablePath() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// The module's path as loaded; empty when no module starts there.
std::string modulePath(HMODULE module) {
    if (!module) return executablePath();
    struct Search {
        uintptr_t start = 0;
        bool first = true;
        bool found = false;
        bool executable = false;
        std::string path;
    } search;
    search.start = reinterpret_cast<uintptr_t>(module);
    // The first object reported is the executable.
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            // The flag is cleared before the address test, so only the first object reported can
            // be marked as the executable, whether or not it matched.
            const bool first = s->first;
            s->first = false;
            if (imageStart(info) != s->start) return 0;
            s->found = true;
            s->executable = first;
            s->path = info->dlpi_name ? info->dlpi_name : "";
            return 1;
        },
        &search);
    if (!search.found) return {};
    // The executable's own entry is answered from /proc/self/exe, as is any match reported without
    // a name.
    if (search.executable || search.path.empty()) return executablePath();
    if (search.path.front() != '/') {
        if (char* absolute = ::realpath(search.path.c_str(), nullptr)) {
            search.path = absolute;
            std::free(absolute);
        }
    }
    return search.path;
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    const std::string path = modulePath(module);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::u16string wide;
    try {
        wide = platform::utf8ToUtf16(path);
    } catch (const std::range_error&) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // On truncation the copy keeps size - 1 units plus a terminator and returns size: a 7-unit
    // path into a 5-unit buffer yields 4 units, a 0 and the result 5.
    if (wide.size() >= size) {
        wide.copy(fileName, size - 1);
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    wide.copy(fileName, wide.size());
    fileName[wide.size()] = 0;
    return static_cast<DWORD>(wide.size());
}

// Only a null handle is rejected; any other value succeeds without further effect.
BOOL DisableThreadLibraryCalls(HMODULE module) {
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace platform {

HMODULE moduleContaining(const void* address) {
    Dl_info info{};
    if (!address || ::dladdr(address, &info) == 0) return nullptr;
    return info.dli_fbase;
}

}  // namespace platform
