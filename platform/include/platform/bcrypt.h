#pragma once
// CNG (BCrypt): hashing with the primitive provider (over OpenSSL EVP) and the registration of CNG
// providers (kept in the machine registry, see registry.h; on-disk form in platform/README.md).
// Every function returns an NTSTATUS (ntstatus.h).
#include "platform/ntstatus.h"
#include "platform/wintypes.h"

using BCRYPT_HANDLE = void*;
using BCRYPT_ALG_HANDLE = void*;
using BCRYPT_HASH_HANDLE = void*;
using PUCHAR = unsigned char*;
using PVOID = void*;

// Hash algorithms of the primitive provider.
inline constexpr const WCHAR* BCRYPT_SHA1_ALGORITHM = u"SHA1";
inline constexpr const WCHAR* BCRYPT_SHA256_ALGORITHM = u"SHA256";
inline constexpr const WCHAR* BCRYPT_SHA384_ALGORITHM = u"SHA384";
inline constexpr const WCHAR* BCRYPT_SHA512_ALGORITHM = u"SHA512";
inline constexpr const WCHAR* MS_PRIMITIVE_PROVIDER = u"Microsoft Primitive Provider";

// Properties of algorithm and hash handles.
inline constexpr const WCHAR* BCRYPT_OBJECT_LENGTH = u"ObjectLength";
inline constexpr const WCHAR* BCRYPT_HASH_LENGTH = u"HashDigestLength";
inline constexpr const WCHAR* BCRYPT_HASH_BLOCK_LENGTH = u"HashBlockLength";
inline constexpr const WCHAR* BCRYPT_ALGORITHM_NAME = u"AlgorithmName";

// Opens a hash algorithm (the four above; STATUS_NOT_FOUND for any other name or implementation).
// Flags must be 0.
NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algorithmId,
                                     LPCWSTR implementation, ULONG flags);

// Reads a property of an algorithm or hash handle: "ObjectLength", "HashDigestLength" and
// "HashBlockLength" (4 bytes each) and "AlgorithmName" (zero-terminated wide text). With output null
// only *resultSize is set; an output smaller than the value gives STATUS_BUFFER_TOO_SMALL.
NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG outputSize,
                           ULONG* resultSize, ULONG flags);

// Creates a hash. The hash object buffer may be null; when given it must hold "ObjectLength" bytes
// (the state itself is kept by the layer). A secret is ignored: HMAC is not offered.
NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR hashObject,
                          ULONG hashObjectSize, PUCHAR secret, ULONG secretSize, ULONG flags);

// Adds data; STATUS_INVALID_HANDLE once the hash is finished.
NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG inputSize, ULONG flags);

// Writes the digest; outputSize must be the digest length (else STATUS_INVALID_PARAMETER). A hash can be
// finished once: a second finish gives STATUS_INVALID_HANDLE and leaves the output untouched.
NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG outputSize, ULONG flags);

NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash);
NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags);

// Provider registration.
constexpr ULONG CRYPT_LOCAL = 0x00000001;
constexpr ULONG CRYPT_DOMAIN = 0x00000002;
constexpr ULONG CRYPT_OVERWRITE = 0x00000001;
constexpr ULONG CRYPT_PRIORITY_TOP = 0x00000000;
constexpr ULONG CRYPT_PRIORITY_BOTTOM = 0xFFFFFFFF;
constexpr ULONG NCRYPT_KEY_STORAGE_INTERFACE = 0x00010001;

struct CRYPT_INTERFACE_REG {
    ULONG dwInterface;
    ULONG dwFlags;
    ULONG cFunctions;
    PWSTR* rgpszFunctions;
};
using PCRYPT_INTERFACE_REG = CRYPT_INTERFACE_REG*;

struct CRYPT_IMAGE_REG {
    PWSTR pszImage;
    ULONG cInterfaces;
    PCRYPT_INTERFACE_REG* rgpInterfaces;
};
using PCRYPT_IMAGE_REG = CRYPT_IMAGE_REG*;

struct CRYPT_PROVIDER_REG {
    ULONG cAliases;
    PWSTR* rgpszAliases;
    PCRYPT_IMAGE_REG pUM;
    PCRYPT_IMAGE_REG pKM;
};
using PCRYPT_PROVIDER_REG = CRYPT_PROVIDER_REG*;

struct CRYPT_PROVIDERS {
    ULONG cProviders;
    PWSTR* rgpszProviders;
};
using PCRYPT_PROVIDERS = CRYPT_PROVIDERS*;

// Registers a user-mode provider (a kernel-mode part gives STATUS_NOT_SUPPORTED).
// STATUS_OBJECT_NAME_COLLISION when the name is registered and CRYPT_OVERWRITE is not given;
// STATUS_ACCESS_DENIED without write access to the machine registry.
NTSTATUS BCryptRegisterProvider(LPCWSTR provider, ULONG flags, PCRYPT_PROVIDER_REG registration);

// Removes a provider's registration; STATUS_NOT_FOUND when it is not registered.
NTSTATUS BCryptUnregisterProvider(LPCWSTR provider);

// Adds a provider to the function's list in a CRYPT_LOCAL context (null or "Default": the only context
// here; STATUS_NOT_FOUND for others) at the given position (CRYPT_PRIORITY_TOP, CRYPT_PRIORITY_BOTTOM or
// an index). A provider already in the list keeps its place.
NTSTATUS BCryptAddContextFunctionProvider(ULONG table, LPCWSTR context, ULONG interfaceId, LPCWSTR function,
                                          LPCWSTR provider, ULONG position);

// Takes a provider off the function's list; STATUS_NOT_FOUND when it is not on it.
NTSTATUS BCryptRemoveContextFunctionProvider(ULONG table, LPCWSTR context, ULONG interfaceId,
                                             LPCWSTR function, LPCWSTR provider);

// The names of the registered providers in one block. With *buffer null the block is allocated (free it
// with BCryptFreeBuffer); otherwise it is written to *buffer, whose size *bufferSize must be enough
// (else STATUS_BUFFER_TOO_SMALL with the size needed). *bufferSize receives the size used.
NTSTATUS BCryptEnumRegisteredProviders(ULONG* bufferSize, PCRYPT_PROVIDERS* buffer);

void BCryptFreeBuffer(PVOID buffer);
