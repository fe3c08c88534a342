#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "dialog_internal.h"
#include "platform/forksafe.h"

namespace platform {

namespace {

// A module's resources, made on first lookup.
struct Entry {
    std::function<ModuleResources()> make;
    std::shared_ptr<const ModuleResources> made;
};

// Built on first use: modules register from their load-time entry points, which may run before this
// file's static objects are constructed.
struct Registry {
    ForkSafeMutex mutex;
    std::map<HMODULE, Entry> modules;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// The module's resources, made now if this is their first lookup; null when the module registered none
// or they could not be made (out of memory: its dialogs then fail to show, with their own error).
std::shared_ptr<const ModuleResources> resourcesOf(HMODULE module) {
    std::lock_guard<ForkSafeMutex> lock(registry().mutex);
    const auto it = registry().modules.find(module);
    if (it == registry().modules.end()) return nullptr;
    Entry& entry = it->second;
    if (!entry.made) {
        try {
            entry.made = std::make_shared<const ModuleResources>(entry.make());
        } catch (...) {
            return nullptr;
        }
    }
    return entry.made;
}

}  // namespace

void registerModuleResources(HMODULE module, std::function<ModuleResources()> make) {
    std::lock_guard<ForkSafeMutex> lock(registry().mutex);
    registry().modules[module] = Entry{std::move(make), nullptr};
}

std::optional<DialogResource> findDialogResource(HMODULE module, WORD id) {
    const auto resources = resourcesOf(module);
    if (!resources) return std::nullopt;
    const auto dialog = std::find_if(resources->dialogs.begin(), resources->dialogs.end(),
                                     [id](const DialogTemplate& d) { return d.id == id; });
    if (dialog == resources->dialogs.end()) return std::nullopt;
    DialogResource found{*dialog, {}};
    for (const auto& item : dialog->items) {
        if (item.className != kStaticClass || (item.style & SS_TYPEMASK) != SS_BITMAP) continue;
        const auto bitmap = std::find_if(resources->bitmaps.begin(), resources->bitmaps.end(),
                                         [&](const BitmapResource& b) { return b.id == item.bitmapId; });
        const bool already = std::any_of(found.bitmaps.begin(), found.bitmaps.end(),
                                         [&](const BitmapResource& b) { return b.id == item.bitmapId; });
        if (bitmap != resources->bitmaps.end() && !already) found.bitmaps.push_back(*bitmap);
    }
    return found;
}

}  // namespace platform
