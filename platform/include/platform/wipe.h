#pragma once
// Overwriting secrets (PINs, passwords, typed texts) before their memory is released.
#include <string>
#include <vector>

namespace platform {

void wipeMemory(void* data, size_t size);

// Overwrites the characters and empties the text.
template <typename Char>
void wipe(std::basic_string<Char>& text) {
    wipeMemory(text.data(), text.size() * sizeof(Char));
    text.clear();
}

template <typename Byte>
void wipe(std::vector<Byte>& bytes) {
    wipeMemory(bytes.data(), bytes.size() * sizeof(Byte));
    bytes.clear();
}

}  // namespace platform
