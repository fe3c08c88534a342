#pragma once
// The scripted answers a fake service gives in place of its own: per endpoint, the matching requests
// after the first `skip` are answered with `response`, `times` of them (negative: all).
#include <optional>
#include <utility>
#include <vector>

#include "zentrak/testing/TestHttpsServer.h"

namespace zentrak::testing::fake {

// Fault: a struct with endpoint, response, skip and times (TarviumFault, LumoraFault).
template <typename Fault>
class ScriptedFaults {
public:
    void add(Fault fault) { entries_.push_back(Entry{std::move(fault)}); }
    void clear() { entries_.clear(); }

    // The answer due for a request to endpoint, among the faults that accepts(fault) lets through.
    template <typename Endpoint, typename Accepts>
    std::optional<CannedResponse> take(const Endpoint& endpoint, Accepts accepts) {
        for (Entry& entry : entries_) {
            if (entry.fault.endpoint != endpoint || !accepts(entry.fault)) continue;
            if (entry.fault.times >= 0 && entry.answered >= entry.fault.times) continue;
            if (entry.seen++ < entry.fault.skip) continue;
            ++entry.answered;
            return entry.fault.response;
        }
        return std::nullopt;
    }

    template <typename Endpoint>
    std::optional<CannedResponse> take(const Endpoint& endpoint) {
        return take(endpoint, [](const Fault&) { return true; });
    }

private:
    struct Entry {
        Fault fault;
        int seen = 0;      // matching requests so far
        int answered = 0;  // of them, answered with the fault's response
    };
    std::vector<Entry> entries_;
};

}  // namespace zentrak::testing::fake
