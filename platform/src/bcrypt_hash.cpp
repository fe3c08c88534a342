// BCrypt hashing over OpenSSL EVP. Handles are the addresses of the layer's own objects, checked against
// the set of open handles; the caller's hash object buffer is only checked for size.
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/bcrypt.h"
#include "platform/forksafe.h"
#include "platform/lasterror.h"
#include "platform/text.h"
#include "platform/winerror.h"

namespace {

// What "ObjectLength" announces: the size a caller's hash object buffer must have.
constexpr ULONG kHashObjectLength = 64;

// An opened algorithm provider. Its address is its handle. The digest is fetched once, and its
// lengths are cached for property queries and for the size check in BCryptFinishHash.
struct Algorithm {
    std::u16string name;
    std::shared_ptr<EVP_MD> digest;
    ULONG digestLength = 0;
    ULONG blockLength = 0;
};

// One running digest over its own EVP context. It holds its Algorithm, so closing the provider
// does not free a digest that a live hash still uses.
struct Hash {
    std::shared_ptr<Algorithm> algorithm;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{nullptr, &EVP_MD_CTX_free};
    bool finished = false;
};

// Maps each handle address to the shared_ptr that owns the object. An entry keeps its object alive
// until it is destroyed or closed.
struct Tables {
    std::mutex mutex;
    std::unordered_map<void*, std::shared_ptr<Algorithm>> algorithms;
    std::unordered_map<void*, std::shared_ptr<Hash>> hashes;
};

// Handles are the process's own: a child made by fork() starts without any.
Tables& tables() {
    static platform::PerProcess<Tables> instance;
    return instance.get();
}

NTSTATUS fail(NTSTATUS status, DWORD code) {
    SetLastError(code);
    return status;
}

NTSTATUS invalidHandle() {
    return fail(STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE);
}
NTSTATUS invalidParameter() {
    return fail(STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER);
}

// Returns a shared copy, so the object outlives the lock even if another thread destroys the
// handle while the caller still works with it.
std::shared_ptr<Algorithm> findAlgorithm(void* handle) {
    auto& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.algorithms.find(handle);
    return it == t.algorithms.end() ? nullptr : it->second;
}

std::shared_ptr<Hash> findHash(void* handle) {
    auto& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.hashes.find(handle);
    return it == t.hashes.end() ? nullptr : it->second;
}

// Only these four ids, compared exactly as written, map to an EVP name. Any other id gives null,
// which the caller reports as STATUS_NOT_FOUND.
const char* evpName(const std::u16string& name) {
    if (name == BCRYPT_SHA1_ALGORITHM) return "SHA1";
    if (name == BCRYPT_SHA256_ALGORITHM) return "SHA256";
    if (name == BCRYPT_SHA384_ALGORITHM) return "SHA384";
    if (name == BCRYPT_SHA512_ALGORITHM) return "SHA512";
    return nullptr;
}

// Stores the full size before anything else, so a null output works as a size query and a too
// small buffer still learns the size it needs.
NTSTATUS writeProperty(const void* value, ULONG size, PUCHAR output, ULONG outputSize, ULONG* resultSize) {
    *resultSize = size;
    if (!output) return STATUS_SUCCESS;
    if (outputSize < size) return fail(STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(output, value, size);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algorithmId,
                                     LPCWSTR implementation, ULONG flags) {
    // Cleared right after the null checks, so every later failure leaves the caller with a null
    // handle.
    if (!algorithm || !algorithmId) return invalidParameter();
    *algorithm = nullptr;
    if (flags != 0) return invalidParameter();
    // A null implementation stands for the default provider.
    if (implementation && platform::wideText(implementation) != MS_PRIMITIVE_PROVIDER) {
        return fail(STATUS_NOT_FOUND, ERROR_NOT_FOUND);
    }
    auto opened = std::make_shared<Algorithm>();
    opened->name = platform::wideText(algorithmId);
    const char* name = evpName(opened->name);
    if (!name) return fail(STATUS_NOT_FOUND, ERROR_NOT_FOUND);
    // With a null library context, the fetch uses OpenSSL's default one. A failed fetch is
    // reported like an unknown id.
    opened->digest = std::shared_ptr<EVP_MD>(EVP_MD_fetch(nullptr, name, nullptr), EVP_MD_free);
    if (!opened->digest) return fail(STATUS_NOT_FOUND, ERROR_NOT_FOUND);
    opened->digestLength = static_cast<ULONG>(EVP_MD_get_size(opened->digest.get()));
    opened->blockLength = static_cast<ULONG>(EVP_MD_get_block_size(opened->digest.get()));
    auto& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.algorithms.emplace(opened.get(), opened);
    *algorithm = opened.get();
    return STATUS_SUCCESS;
}

NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG outputSize,
                           ULONG* resultSize, ULONG flags) {
    if (!property || !resultSize || flags != 0) return invalidParameter();
    // Properties are answered for an algorithm handle, and also for a hash handle through the
    // algorithm that hash was created from.
    std::shared_ptr<Algorithm> algorithm = findAlgorithm(object);
    if (!algorithm) {
        if (const auto hash = findHash(object)) algorithm = hash->algorithm;
    }
    if (!algorithm) return invalidHandle();
    const std::u16string name = platform::wideText(property);
    if (name == BCRYPT_OBJECT_LENGTH) {
        // ObjectLength is the same fixed value for every algorithm.
        return writeProperty(&kHashObjectLength, sizeof(ULONG), output, outputSize, resultSize);
    }
    if (name == BCRYPT_HASH_LENGTH) {
        return writeProperty(&algorithm->digestLength, sizeof(ULONG), output, outputSize, resultSize);
    }
    if (name == BCRYPT_HASH_BLOCK_LENGTH) {
        return writeProperty(&algorithm->blockLength, sizeof(ULONG), output, outputSize, resultSize);
    }
    if (name == BCRYPT_ALGORITHM_NAME) {
        // The size counts the terminator, so a 6-character name reports 7 WCHARs.
        return writeProperty(algorithm->name.c_str(),
                             static_cast<ULONG>((algorithm->name.size() + 1) * sizeof(WCHAR)), output,
                             outputSize, resultSize);
    }
    return fail(STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED);
}

NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR hashObject,
                          ULONG hashObjectSize, PUCHAR, ULONG, ULONG flags) {
    if (!hash) return invalidParameter();
    *hash = nullptr;
    const auto opened = findAlgorithm(algorithm);
    if (!opened) return invalidHandle();
    if (flags != 0) return invalidParameter();
    // A null hashObject is accepted: the digest state lives in the EVP context, not in the
    // caller's buffer.
    if (hashObject && hashObjectSize < kHashObjectLength)
        return fail(STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER);
    auto created = std::make_shared<Hash>();
    created->algorithm = opened;
    created->context.reset(EVP_MD_CTX_new());
    // A failure to allocate or to initialise the context is reported as a lack of memory.
    if (!created->context || EVP_DigestInit_ex(created->context.get(), opened->digest.get(), nullptr) != 1) {
        return fail(STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY);
    }
    auto& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.hashes.emplace(created.get(), created);
    *hash = created.get();
    return STATUS_SUCCESS;
}

NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG inputSize, ULONG flags) {
    const auto open = findHash(hash);
    if (!open || open->finished) return invalidHandle();
    // Null input is allowed only with zero size, and a zero-size call does not reach EVP at all.
    if (flags != 0 || (!input && inputSize != 0)) return invalidParameter();
    if (inputSize != 0 && EVP_DigestUpdate(open->context.get(), input, inputSize) != 1) {
        return fail(STATUS_UNSUCCESSFUL, ERROR_INVALID_FUNCTION);
    }
    return STATUS_SUCCESS;
}

NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG outputSize, ULONG flags) {
    const auto open = findHash(hash);
    if (!open || open->finished) return invalidHandle();
    // The output size must equal the digest length exactly; for SHA-256 that is 32 bytes, no more
    // and no less.
    if (flags != 0 || !output || outputSize != open->algorithm->digestLength) return invalidParameter();
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // Marked before finalizing, so even after a failed final step the handle accepts only
    // BCryptDestroyHash.
    open->finished = true;
    if (EVP_DigestFinal_ex(open->context.get(), digest.data(), &length) != 1 || length != outputSize) {
        return fail(STATUS_UNSUCCESSFUL, ERROR_INVALID_FUNCTION);
    }
    std::memcpy(output, digest.data(), length);
    return STATUS_SUCCESS;
}

NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash) {
    auto& t = tables();
    // Declared before the lock, so it is destroyed after the lock is released and the EVP context
    // is freed outside the mutex. A copy held by another caller keeps the object alive until that
    // caller is done.
    std::shared_ptr<Hash> destroyed;
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.hashes.find(hash);
    if (it == t.hashes.end()) return invalidHandle();
    destroyed = std::move(it->second);
    t.hashes.erase(it);
    return STATUS_SUCCESS;
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags) {
    if (flags != 0) return invalidParameter();
    auto& t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.algorithms.find(algorithm);
    if (it == t.algorithms.end()) return invalidHandle();
    // Hashes created from this provider keep their own reference to it and go on working; only the
    // handle itself becomes invalid.
    t.algorithms.erase(it);
    return STATUS_SUCCESS;
}
