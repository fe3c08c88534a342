/*
 * Wraps a CNG hash. The constructor opens the algorithm provider by name, reads the object and
 * digest lengths, and creates the hash inside an owned buffer. update feeds data and finish writes
 * the digest. setValue fixes a digest given by the caller, which finish then copies out instead of
 * the computed one. Impl is shared, and its destructor destroys the hash before closing the
 * provider it was created from.
 */
#include "zentrak/provider/Hash.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/bcrypt.h"

namespace zentrak::provider {

struct Hash::Impl {
    std::u16string algorithmName;
    // The handle given at construction, handed back by owner(); this file does nothing else with
    // it.
    ULONG_PTR owner = 0;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Memory the hash object lives in. It is freed only after the destructor body has destroyed
    // the hash.
    std::vector<BYTE> hashObject;
    DWORD digestLength = 0;
    bool finished = false;
    // Set by setValue; when present, finish copies it instead of calling BCryptFinishHash.
    std::optional<std::vector<BYTE>> presetValue;

    ~Impl() {
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Hash::Hash(std::u16string algorithmName, ULONG_PTR owner) : impl_(std::make_shared<Impl>()) {
    impl_->algorithmName = std::move(algorithmName);
    impl_->owner = owner;
    // Each step runs even when an earlier one failed; the calls on missing handles then fail too.
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&impl_->algorithm, impl_->algorithmName.c_str(), nullptr, 0))) {
        impl_->algorithm = nullptr;
    }
    DWORD objectLength = 0;
    ULONG size = 0;
    if (!BCRYPT_SUCCESS(BCryptGetProperty(impl_->algorithm, BCRYPT_OBJECT_LENGTH,
                                          reinterpret_cast<PUCHAR>(&objectLength), sizeof objectLength, &size,
                                          0))) {
        // A failed read leaves the buffer empty, so BCryptCreateHash is then given null and a zero
        // length.
        objectLength = 0;
    }
    impl_->hashObject.resize(objectLength);
    if (!BCRYPT_SUCCESS(BCryptGetProperty(impl_->algorithm, BCRYPT_HASH_LENGTH,
                                          reinterpret_cast<PUCHAR>(&impl_->digestLength), sizeof(DWORD),
                                          &size, 0))) {
        impl_->digestLength = 0;
    }
    if (!BCRYPT_SUCCESS(BCryptCreateHash(impl_->algorithm, &impl_->hash,
                                         impl_->hashObject.empty() ? nullptr : impl_->hashObject.data(),
                                         static_cast<ULONG>(impl_->hashObject.size()), nullptr, 0, 0))) {
        impl_->hash = nullptr;
    }
}

Hash::~Hash() = default;

void Hash::update(const BYTE* data, size_t length) {
    // The hashing call takes 32-bit lengths: longer data goes in pieces.
    constexpr size_t kLargestPiece = 0x80000000u;
    // The do-while makes one call even for a zero length. For example, 5 GiB (0x140000000) goes in
    // as pieces of 0x80000000, 0x80000000 and 0x40000000.
    do {
        const size_t piece = std::min(length, kLargestPiece);
        BCryptHashData(impl_->hash, const_cast<PUCHAR>(data), static_cast<ULONG>(piece), 0);
        data += piece;
        length -= piece;
    } while (length > 0);
}

void Hash::setValue(const BYTE* value) {
    // Reads exactly digestLength bytes from value; if digestLength is 0, the preset value is
    // empty.
    impl_->presetValue.emplace(value, value + impl_->digestLength);
    impl_->finished = true;
}

void Hash::finish(BYTE* output) {
    if (impl_->presetValue) {
        std::copy(impl_->presetValue->begin(), impl_->presetValue->end(), output);
    } else {
        // output must have room for digestLength bytes.
        BCryptFinishHash(impl_->hash, output, impl_->digestLength, 0);
    }
    impl_->finished = true;
}

const std::u16string& Hash::algorithmName() const {
    return impl_->algorithmName;
}
ULONG_PTR Hash::owner() const {
    return impl_->owner;
}
DWORD Hash::digestLength() const {
    return impl_->digestLength;
}
bool Hash::finished() const {
    return impl_->finished;
}

}  // namespace zentrak::provider
