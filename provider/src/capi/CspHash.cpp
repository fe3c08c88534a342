/*
 * Wraps the local Hash in a mutex and caches its finished value, so reading HP_HASHVAL and then
 * signing see the same bytes. Any algorithm outside the four maps to an empty name, and createHash
 * uses that to reject it.
 */
#include "capi/CspHash.h"

#include "platform/capi.h"

namespace zentrak::provider::capi {

std::u16string hashAlgorithmName(ALG_ID algorithm) {
    switch (algorithm) {
        case CALG_SHA1:
            return u"SHA1";
        case CALG_SHA_256:
            return u"SHA256";
        case CALG_SHA_384:
            return u"SHA384";
        case CALG_SHA_512:
            return u"SHA512";
        default:
            return u"";
    }
}

CspHash::CspHash(ALG_ID algorithm, HCRYPTPROV context)
    : algorithm_(algorithm), hash_(hashAlgorithmName(algorithm), context) {}

bool CspHash::update(const BYTE* data, DWORD length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hash_.finished()) return false;
    hash_.update(data, length);
    return true;
}

void CspHash::setValue(const BYTE* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    hash_.setValue(value);
    // The cached bytes are dropped, so the next value() takes the new value from hash_.
    value_.reset();
}

std::vector<BYTE> CspHash::value() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!value_) {
        std::vector<BYTE> bytes(hash_.digestLength());
        hash_.finish(bytes.data());
        value_ = std::move(bytes);
    }
    return *value_;
}

}  // namespace zentrak::provider::capi
