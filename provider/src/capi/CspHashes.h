#pragma once
// The CryptoAPI provider's process-wide table of hashes.
#include "HandleTable.h"
#include "capi/CspHash.h"

namespace zentrak::provider::capi {

HandleTable<CspHash>& cspHashes();

}  // namespace zentrak::provider::capi
