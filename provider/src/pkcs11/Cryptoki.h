#pragma once
// The standard PKCS#11 header (p11-kit's: the Linux ABI, CK_ULONG = unsigned long). Its function
// declarations keep default visibility, so the library's definitions of them are exported whichever
// header brings it in first.
#pragma GCC visibility push(default)
#include <p11-kit/pkcs11.h>
#pragma GCC visibility pop
