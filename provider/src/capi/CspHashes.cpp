#include "capi/CspHashes.h"

namespace zentrak::provider::capi {

HandleTable<CspHash>& cspHashes() {
    static HandleTable<CspHash> hashes;
    return hashes;
}

}  // namespace zentrak::provider::capi
