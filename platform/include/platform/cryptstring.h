#pragma once
// CryptStringToBinaryA for PEM text.
#include "platform/wintypes.h"

constexpr DWORD CRYPT_STRING_BASE64HEADER = 0x00000000;

// Only CRYPT_STRING_BASE64HEADER: the base64 body between a "-----BEGIN ...-----" line and the
// "-----END" line; white space inside is skipped. cchString 0 reads up to the terminating zero.
// Without pbBinary *pcbBinary receives the size; a smaller *pcbBinary fails with ERROR_MORE_DATA and
// the size. Text without such a block, or with other characters, fails with ERROR_INVALID_DATA.
// pdwSkip receives the characters before the BEGIN line, pdwFlags CRYPT_STRING_BASE64HEADER.
BOOL CryptStringToBinaryA(LPCSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary, DWORD* pcbBinary,
                          DWORD* pdwSkip, DWORD* pdwFlags);
