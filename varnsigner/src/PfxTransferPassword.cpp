/*
 * Keeps one process-wide PFX transfer password behind a fork-safe mutex. The password is generated
 * on the first read unless a caller has already set one, and later reads return the same text
 * until it is replaced.
 */
#include "varn/signer/PfxTransferPassword.h"

#include <openssl/rand.h>

#include <mutex>
#include <stdexcept>

#include "platform/forksafe.h"

namespace varn::signer {

namespace {

platform::ForkSafeMutex mutex;
std::u16string* current = nullptr;

// 32 random letters and digits.
std::u16string randomPassword() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("No random bytes for the transfer password");
    std::u16string password;
    // Each random byte picks a character by its remainder modulo the 62-character alphabet.
    for (const unsigned char b : bytes) password += static_cast<char16_t>(alphabet[b % 62]);
    return password;
}

}  // namespace

std::u16string pfxTransferPassword() {
    std::lock_guard<platform::ForkSafeMutex> lock(mutex);
    if (!current) current = new std::u16string(randomPassword());
    return *current;
}

// Setting a password before the first read means no random password is ever generated.
void setPfxTransferPassword(std::u16string password) {
    std::lock_guard<platform::ForkSafeMutex> lock(mutex);
    if (current) {
        *current = std::move(password);
    } else {
        current = new std::u16string(std::move(password));
    }
}

}  // namespace varn::signer
