#pragma once
// A process-wide table of the handles an interface hands out: each handle stands for one shared object.
// Handles are never 0 and never reused, so a stale handle is unknown rather than another object's.
// Every operation takes the table's lock; none holds it while the caller works with an object.
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/wintypes.h"

namespace zentrak::provider {

template <typename Object>
class HandleTable {
public:
    ULONG_PTR add(std::shared_ptr<Object> object) {
        std::lock_guard<std::mutex> lock(mutex_);
        const ULONG_PTR handle = ++last_;
        objects_.emplace(handle, std::move(object));
        return handle;
    }

    // Null for a handle that is not in the table.
    std::shared_ptr<Object> find(ULONG_PTR handle) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = objects_.find(handle);
        return found == objects_.end() ? nullptr : found->second;
    }

    // The object the handle stood for, now out of the table; null when it was not there.
    std::shared_ptr<Object> remove(ULONG_PTR handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = objects_.find(handle);
        if (found == objects_.end()) return nullptr;
        std::shared_ptr<Object> object = std::move(found->second);
        objects_.erase(found);
        return object;
    }

    // Removes every handle whose object matches; returns the objects removed.
    template <typename Predicate>
    std::vector<std::shared_ptr<Object>> removeIf(Predicate matches) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::shared_ptr<Object>> removed;
        for (auto entry = objects_.begin(); entry != objects_.end();) {
            if (matches(*entry->second)) {
                removed.push_back(std::move(entry->second));
                entry = objects_.erase(entry);
            } else {
                ++entry;
            }
        }
        return removed;
    }

private:
    mutable std::mutex mutex_;
    std::map<ULONG_PTR, std::shared_ptr<Object>> objects_;
    ULONG_PTR last_ = 0;
};

}  // namespace zentrak::provider
