#pragma once
// One running hash of a named CNG algorithm ("SHA1", "SHA256", "SHA384" or "SHA512"), computed locally
// with the primitive provider. No operation reports a failure: a hash whose algorithm could not be
// opened has digest length 0 and ignores data. It prints nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/wintypes.h"

namespace zentrak::provider {

class Hash {
public:
    // owner: a value of the creator's choosing, only compared by it (wide enough for a handle).
    Hash(std::u16string algorithmName, ULONG_PTR owner);
    ~Hash();
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    // Adds data, of any length; the finished flag is not consulted.
    void update(const BYTE* data, size_t length);
    // Takes digestLength() bytes from value as the result and marks the hash finished; nothing is hashed.
    void setValue(const BYTE* value);
    // Writes digestLength() bytes (the preset value when there is one) and marks the hash finished. A
    // data hash can be finished once: a second finish leaves output untouched.
    void finish(BYTE* output);

    const std::u16string& algorithmName() const;
    ULONG_PTR owner() const;
    DWORD digestLength() const;
    bool finished() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zentrak::provider
