#include "capi/CspHashes.h"

namespace zentrak::provider::capi {

HandleTable<CspHash>& cspHashes() {
    // Never destroyed: hosts may still call in while the process exits.
    static auto* hashes = new HandleTable<CspHash>;
    return *hashes;
}

}  // namespace zentrak::provider::capi
