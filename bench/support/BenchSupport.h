#pragma once
// Shared by the benchmark programs: distinct certificates made quickly, stores filled with them, and
// waiting for a changed "ROOT" store to settle.
#include <string>
#include <vector>

namespace zentrak::bench {

// The DER encoding of the n-th of a family of distinct self-signed certificates (one shared key).
std::vector<unsigned char> numberedCertificate(unsigned n);

// Adds the certificates numbered first .. first + count - 1 to the system store `storeName` (one
// that is there already stays).
void fillStore(const std::u16string& storeName, unsigned first, unsigned count);

// A "ROOT" store changed moments ago is read again for every request until its folder's time stamp
// can tell changes apart (a few seconds); measured is the usual case, a store unchanged for a while.
void letRootStoreSettle();

}  // namespace zentrak::bench
