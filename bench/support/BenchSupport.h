#pragma once
// Shared by the benchmark programs: distinct certificates made quickly, and stores filled with them.
#include <string>
#include <vector>

namespace zentrak::bench {

// The DER encoding of the n-th of a family of distinct self-signed certificates (one shared key).
std::vector<unsigned char> numberedCertificate(unsigned n);

// Adds the certificates numbered first .. first + count - 1 to the system store `storeName` (one
// that is there already stays).
void fillStore(const std::u16string& storeName, unsigned first, unsigned count);

}  // namespace zentrak::bench
