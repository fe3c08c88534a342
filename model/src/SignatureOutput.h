#pragma once
// The signature of a service answer, written into the caller's buffer.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "varn/signer/Encoding.h"
#include "zentrak/model/Exceptions.h"

namespace zentrak::model {

// Decodes base64 into output; a signature that does not fit the capacity, or an empty one, raises and
// writes nothing.
inline void writeSignature(const std::string& base64, uint8_t* output, size_t capacity) {
    const std::vector<unsigned char> signature = varn::signer::decodeBase64(base64);
    if (signature.empty()) throw BaseException("Assinatura vazia na resposta do servidor");
    if (signature.size() > capacity)
        throw BaseException("Assinatura de " + std::to_string(signature.size()) +
                            " bytes não cabe no espaço de " + std::to_string(capacity) + " bytes");
    std::memcpy(output, signature.data(), signature.size());
}

}  // namespace zentrak::model
