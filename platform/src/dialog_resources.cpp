#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "dialog_internal.h"
#include "platform/forksafe.h"

namespace platform {

namespace {

// Built on first use: modules register from their load-time entry points, which may run before this
// file's static objects are constructed.
struct Registry {
    ForkSafeMutex mutex;
    std::map<HMODULE, std::shared_ptr<const ModuleResources>> modules;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void registerModuleResources(HMODULE module, ModuleResources resources) {
    auto kept = std::make_shared<const ModuleResources>(std::move(resources));
    std::lock_guard<ForkSafeMutex> lock(registry().mutex);
    registry().modules[module] = std::move(kept);
}

std::optional<DialogResource> findDialogResource(HMODULE module, WORD id) {
    std::shared_ptr<const ModuleResources> resources;
    {
        std::lock_guard<ForkSafeMutex> lock(registry().mutex);
        const auto it = registry().modules.find(module);
        if (it == registry().modules.end()) return std::nullopt;
        resources = it->second;
    }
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
