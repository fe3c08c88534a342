#pragma once
// A hash of the CryptoAPI provider: the local hash of one of the four algorithms, the context that
// created it, and its value once finished. A finished hash keeps its value: reading it again, or
// signing after it was read, gives the same bytes.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/cspdk.h"
#include "zentrak/provider/Hash.h"

namespace zentrak::provider::capi {

// CALG_SHA1 -> "SHA1", CALG_SHA_256 -> "SHA256", CALG_SHA_384 -> "SHA384", CALG_SHA_512 -> "SHA512";
// empty for any other.
std::u16string hashAlgorithmName(ALG_ID algorithm);

class CspHash {
public:
    CspHash(ALG_ID algorithm, HCRYPTPROV context);

    ALG_ID algorithm() const { return algorithm_; }
    const std::u16string& algorithmName() const { return hash_.algorithmName(); }
    HCRYPTPROV context() const { return hash_.owner(); }
    DWORD digestLength() const { return hash_.digestLength(); }

    // False once the hash is finished (the data is refused).
    bool update(const BYTE* data, DWORD length);
    // Takes digestLength() bytes as the value; the hash is finished.
    void setValue(const BYTE* value);
    // The value, finishing the hash the first time.
    std::vector<BYTE> value();

private:
    ALG_ID algorithm_;
    std::mutex mutex_;
    Hash hash_;
    std::optional<std::vector<BYTE>> value_;
};

}  // namespace zentrak::provider::capi
