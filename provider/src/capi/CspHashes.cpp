#include "capi/CspHashes.h"

#include "platform/forksafe.h"

namespace zentrak::provider::capi {

// Handles are the process's own: a child made by fork() starts without any.
HandleTable<CspHash>& cspHashes() {
    static platform::PerProcess<HandleTable<CspHash>> hashes;
    return hashes.get();
}

}  // namespace zentrak::provider::capi
