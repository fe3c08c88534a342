/*
 * Stands in for CryptProtectData and CryptUnprotectData with AES-256-GCM under one 32-byte key per
 * user, kept in user.key in the dpapi subfolder of the Keys location. The first protect creates
 * that key under a file lock; unprotect never creates it. Protecting picks a fresh random nonce
 * and binds the header, the description and any entropy to the tag. Unprotecting checks the
 * layout, then the tag, before handing anything out. Results are malloc'd copies, and failures set
 * the last error and return FALSE.
 */
#include "platform/dpapi.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/lasterror.h"
#include "platform/locations.h"
#include "platform/text.h"
#include "platform/winerror.h"

// Protected data: "ZDP1", a 12-byte nonce, the description's length in bytes (32 bits, little-endian),
// the description (UTF-16LE), the encrypted data and the 16-byte GCM tag. The tag covers everything
// before the encrypted data and the entropy.

namespace {

constexpr unsigned char magic[4] = {'Z', 'D', 'P', '1'};
constexpr size_t nonceSize = 12;
constexpr size_t tagSize = 16;
constexpr size_t keySize = 32;
// 20 bytes: magic, nonce and description length. A 2-character description with 10 data bytes
// makes 20 + 4 + 10 + 16 = 50 bytes in all.
constexpr size_t headerSize = sizeof magic + nonceSize + 4;

// Key bytes that are wiped when they go.
struct Key {
    std::array<unsigned char, keySize> bytes{};
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

std::string keyFolder() {
    return platform::locationPath(platform::Location::Keys) + "/dpapi";
}

// ERROR_SUCCESS and the key; ENOENT when there is no key file.
DWORD readKey(const std::string& path, Key& key, int& openError) {
    // openError keeps the raw errno because errnoToWin32 maps both ENOENT and ENOTDIR to
    // ERROR_PATH_NOT_FOUND, and the caller must tell a missing key apart.
    openError = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        openError = errno;
        return platform::errnoToWin32(errno);
    }
    struct stat info {};
    DWORD result = ERROR_SUCCESS;
    // A key file must be a regular file of exactly 32 bytes; O_NOFOLLOW also refuses a symbolic
    // link as the final name.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(keySize)) {
        result = ERROR_INVALID_DATA;
    } else {
        size_t done = 0;
        while (done < keySize) {
            const ssize_t n = ::read(fd, key.bytes.data() + done, keySize - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                result = ERROR_INVALID_DATA;
                break;
            }
            done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return result;
}

// The user's key; made when missing and create is set. A damaged key file is reported, never replaced.
DWORD userKey(bool create, Key& key) {
    const std::string folder = keyFolder();
    const std::string path = folder + "/user.key";
    int openError = 0;
    DWORD result = readKey(path, key, openError);
    // A successful read and every open error other than ENOENT end here; only a missing file goes
    // on.
    if (openError != ENOENT) return result;
    if (!create) return NTE_BAD_KEY_STATE;
    try {
        platform::makeFolders(folder, 0700);
        platform::FileLock lock(path + ".lock");
        // The file is read again under the lock: another process may have created the key
        // meanwhile, and generating a second one would make that process's data unreadable.
        result = readKey(path, key, openError);
        if (openError != ENOENT) return result;
        if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1)
            return ERROR_INVALID_FUNCTION;
        std::string data(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
        try {
            platform::writeFileAtomically(path, data, 0600);
        } catch (...) {
            OPENSSL_cleanse(data.data(), data.size());
            throw;
        }
        OPENSSL_cleanse(data.data(), data.size());
        return ERROR_SUCCESS;
    } catch (const std::system_error& error) {
        // Failures from makeFolders, FileLock and writeFileAtomically carry an errno, which is
        // mapped to a Win32 code.
        return platform::errnoToWin32(error.code().value());
    } catch (const std::exception&) {
        return ERROR_INVALID_FUNCTION;
    }
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// pbData may be null only when cbData is 0.
bool validBlob(const DATA_BLOB* blob) {
    return blob && (blob->cbData == 0 || blob->pbData);
}

// Copies bytes into memory that LocalFree releases.
bool handOut(const unsigned char* bytes, size_t size, DATA_BLOB* out) {
    // A zero-byte result still gets a 1-byte allocation, so pbData is never null on success.
    auto* memory = static_cast<BYTE*>(std::malloc(size ? size : 1));
    if (!memory) return false;
    if (size) std::memcpy(memory, bytes, size);
    out->cbData = static_cast<DWORD>(size);
    out->pbData = memory;
    return true;
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR description, DATA_BLOB* entropy, LPVOID /*reserved*/,
                      CRYPTPROTECT_PROMPTSTRUCT* /*prompt*/, DWORD flags, DATA_BLOB* dataOut) {
    if (!validBlob(dataIn) || !dataOut || (entropy && !validBlob(entropy)))
        return fail(ERROR_INVALID_PARAMETER);
    // Only per-user protection exists; the prompt struct is ignored.
    if (flags & CRYPTPROTECT_LOCAL_MACHINE) return fail(ERROR_NOT_SUPPORTED);
    const std::u16string descriptionText = platform::wideText(description);
    const size_t total = headerSize + descriptionText.size() * 2 + dataIn->cbData + tagSize;
    // The whole blob, including the tag, must fit the 32-bit cbData.
    if (total > 0xFFFFFFFFu) return fail(ERROR_INVALID_PARAMETER);

    Key key;
    if (const DWORD error = userKey(true, key); error != ERROR_SUCCESS) return fail(error);

    std::vector<unsigned char> out(total);
    unsigned char* at = out.data();
    std::memcpy(at, magic, sizeof magic);
    at += sizeof magic;
    unsigned char* nonce = at;
    // A fresh random nonce for every call, so the same key never encrypts two blobs with the same
    // nonce.
    if (RAND_bytes(nonce, nonceSize) != 1) return fail(ERROR_INVALID_FUNCTION);
    at += nonceSize;
    const auto descriptionBytes = static_cast<uint32_t>(descriptionText.size() * 2);
    for (int i = 0; i < 4; ++i) *at++ = static_cast<unsigned char>(descriptionBytes >> (8 * i));
    for (char16_t c : descriptionText) {
        *at++ = static_cast<unsigned char>(c & 0xFF);
        *at++ = static_cast<unsigned char>(c >> 8);
    }
    const size_t authenticated = static_cast<size_t>(at - out.data());

    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    // The header and description are fed as authenticated data with no output, so changing them
    // makes the tag fail.
    bool ok =
        context &&
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &length, out.data(), static_cast<int>(authenticated)) == 1;
    // Entropy is authenticated too but never stored; unprotecting must pass the same bytes.
    if (ok && entropy && entropy->cbData) {
        ok = EVP_EncryptUpdate(context.get(), nullptr, &length, entropy->pbData,
                               static_cast<int>(entropy->cbData)) == 1;
    }
    if (ok && dataIn->cbData) {
        ok = EVP_EncryptUpdate(context.get(), at, &length, dataIn->pbData,
                               static_cast<int>(dataIn->cbData)) == 1;
    }
    // The pointer advances even for empty data, so the tag always lands in the last 16 bytes.
    at += dataIn->cbData;
    ok = ok && EVP_EncryptFinal_ex(context.get(), at, &length) == 1 &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize, at) == 1;
    if (!ok) return fail(ERROR_INVALID_FUNCTION);
    if (!handOut(out.data(), out.size(), dataOut)) return fail(ERROR_NOT_ENOUGH_MEMORY);
    return TRUE;
}

BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* entropy, LPVOID /*reserved*/,
                        CRYPTPROTECT_PROMPTSTRUCT* /*prompt*/, DWORD flags, DATA_BLOB* dataOut) {
    if (!validBlob(dataIn) || !dataOut || (entropy && !validBlob(entropy)))
        return fail(ERROR_INVALID_PARAMETER);
    if (flags & CRYPTPROTECT_LOCAL_MACHINE) return fail(ERROR_NOT_SUPPORTED);
    const unsigned char* in = dataIn->pbData;
    const size_t size = dataIn->cbData;
    // 36 bytes (header plus tag) is the smallest valid blob.
    if (size < headerSize + tagSize || std::memcmp(in, magic, sizeof magic) != 0)
        return fail(ERROR_INVALID_DATA);
    const unsigned char* nonce = in + sizeof magic;
    const unsigned char* lengthField = nonce + nonceSize;
    uint32_t descriptionBytes = 0;
    for (int i = 0; i < 4; ++i) descriptionBytes |= static_cast<uint32_t>(lengthField[i]) << (8 * i);
    // The description length must be even (UTF-16) and fit between the header and the tag.
    if (descriptionBytes % 2 != 0 || descriptionBytes > size - headerSize - tagSize)
        return fail(ERROR_INVALID_DATA);
    // For a 50-byte blob with a 4-byte description: authenticated is 24, encryptedSize is 10 and
    // the tag begins at byte 34.
    const size_t authenticated = headerSize + descriptionBytes;
    const unsigned char* encrypted = in + authenticated;
    const size_t encryptedSize = size - authenticated - tagSize;
    const unsigned char* tag = encrypted + encryptedSize;

    Key key;
    // Without a key file this fails with NTE_BAD_KEY_STATE and creates nothing.
    if (const DWORD error = userKey(false, key); error != ERROR_SUCCESS) return fail(error);

    // The extra byte keeps data() and the final-output pointer inside the vector when
    // encryptedSize is 0.
    std::vector<unsigned char> plain(encryptedSize + 1);
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    bool ok = context &&
              EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
              EVP_DecryptUpdate(context.get(), nullptr, &length, in, static_cast<int>(authenticated)) == 1;
    if (ok && entropy && entropy->cbData) {
        ok = EVP_DecryptUpdate(context.get(), nullptr, &length, entropy->pbData,
                               static_cast<int>(entropy->cbData)) == 1;
    }
    if (ok && encryptedSize) {
        ok = EVP_DecryptUpdate(context.get(), plain.data(), &length, encrypted,
                               static_cast<int>(encryptedSize)) == 1;
    }
    // The expected tag must be set before EVP_DecryptFinal_ex, which verifies it; a wrong key,
    // entropy or any changed byte fails there.
    ok = ok &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, const_cast<unsigned char*>(tag)) ==
             1 &&
         EVP_DecryptFinal_ex(context.get(), plain.data() + encryptedSize, &length) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail(ERROR_INVALID_DATA);
    }

    WCHAR* descriptionOut = nullptr;
    // The description is copied from the input, low byte first and NUL-terminated, only after the
    // tag has checked out.
    if (description) {
        const size_t characters = descriptionBytes / 2;
        descriptionOut = static_cast<WCHAR*>(std::malloc((characters + 1) * sizeof(WCHAR)));
        if (!descriptionOut) {
            OPENSSL_cleanse(plain.data(), plain.size());
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        const unsigned char* text = lengthField + 4;
        for (size_t i = 0; i < characters; ++i) {
            descriptionOut[i] = static_cast<WCHAR>(text[2 * i] | (text[2 * i + 1] << 8));
        }
        descriptionOut[characters] = 0;
    }
    const bool handedOut = handOut(plain.data(), encryptedSize, dataOut);
    // Decrypted bytes are cleansed whether or not the copy succeeded; *description is set only
    // once everything has succeeded.
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!handedOut) {
        std::free(descriptionOut);
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (description) *description = descriptionOut;
    return TRUE;
}
