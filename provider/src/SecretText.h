#pragma once
// Overwriting secrets (PINs, one-time passwords, session tokens) once they are no longer needed.
#include <openssl/crypto.h>

#include <cstddef>
#include <string>

namespace zentrak::provider {

inline void wipeSecret(char16_t* text, size_t length) {
    OPENSSL_cleanse(text, length * sizeof(char16_t));
}

// Overwrites the characters and leaves the text empty.
inline void wipeSecret(std::u16string& text) {
    wipeSecret(text.data(), text.size());
    text.clear();
}

}  // namespace zentrak::provider
