#pragma once
// Keys of key files kept for the life of the process: a file is parsed once, and again only when it
// changed; a deleted file is noticed at the next look-up.
#include <string>

#include "keyfiles.h"

namespace platform::keys {

struct KeptKey {
    bool found = false;  // the file exists and was read
    EvpKey key;          // null when the file holds no RSA private key
};

KeptKey keptKey(const std::string& path);

}  // namespace platform::keys
