/*
 * Converts a certificate serial number between a DER-encoded ASN.1 INTEGER and text made of
 * upper-case hex byte pairs, each pair followed by a space. Both directions go through OpenSSL's
 * ASN1_INTEGER and BIGNUM, and each intermediate object is freed as soon as the next form exists.
 * Every OpenSSL failure clears the error queue and raises BaseException.
 */
#include "varn/signer/SerialNumber.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <climits>
#include <memory>

#include "varn/signer/Exceptions.h"

namespace varn::signer {

namespace {

using IntegerPtr = std::unique_ptr<ASN1_INTEGER, decltype(&ASN1_INTEGER_free)>;
using BignumPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

void freeText(char* text) {
    OPENSSL_free(text);
}

// Empties OpenSSL's thread error queue so that this failure leaves no stale entries for later
// OpenSSL calls to report.
[[noreturn]] void fail(const char* message) {
    ERR_clear_error();
    throw BaseException(message);
}

}  // namespace

std::string serialNumberFromDer(const std::vector<unsigned char>& der) {
    const unsigned char* cursor = der.data();
    // A size above LONG_MAX cannot be passed to d2i_ASN1_INTEGER, so it is treated as a parse
    // failure; only the first INTEGER in the bytes is read.
    IntegerPtr integer(der.size() <= static_cast<size_t>(LONG_MAX)
                           ? d2i_ASN1_INTEGER(nullptr, &cursor, static_cast<long>(der.size()))
                           : nullptr,
                       ASN1_INTEGER_free);
    if (!integer) fail("Erro na conversão de der para ASN1_INTEGER");
    BignumPtr number(ASN1_INTEGER_to_BN(integer.get(), nullptr), BN_free);
    integer.reset();
    if (!number) fail("Erro na conversão de ASN1_INTEGER para BIGNUM");
    std::unique_ptr<char, decltype(&freeText)> hex(BN_bn2hex(number.get()), freeText);
    number.reset();
    if (!hex) fail("Erro na conversão de BIGNUM para string");
    const std::string digits(hex.get());
    // The digits are split into byte pairs: DER 02 02 01 0A gives "010A" from BN_bn2hex and the
    // result "01 0A ", with a space after the last pair too.
    if (digits.size() % 2 != 0) throw BaseException("String hexadecimal inválida");
    std::string text;
    text.reserve(digits.size() / 2 * 3);
    for (size_t i = 0; i < digits.size(); i += 2) text.append(digits, i, 2).push_back(' ');
    return text;
}

std::vector<unsigned char> serialNumberToDer(const std::string& text) {
    std::string digits;
    digits.reserve(text.size());
    // Spaces are dropped, so "01 0A " and "010A" read alike; BN_hex2bn returns how many digits it
    // used, and 0 means none.
    for (char c : text)
        if (c != ' ') digits.push_back(c);
    BIGNUM* read = nullptr;
    if (BN_hex2bn(&read, digits.c_str()) == 0) {
        BN_free(read);
        fail("Erro na conversão de string para BIGNUM");
    }
    BignumPtr number(read, BN_free);
    IntegerPtr integer(BN_to_ASN1_INTEGER(number.get(), nullptr), ASN1_INTEGER_free);
    number.reset();
    if (!integer) fail("Erro na conversão de BIGNUM para ASN1_INTEGER");
    // The first call, with no buffer, only measures; the second writes through out into the vector
    // sized from that length.
    const int length = i2d_ASN1_INTEGER(integer.get(), nullptr);
    if (length <= 0) fail("Erro na conversão de ASN1_INTEGER para DER");
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* out = der.data();
    i2d_ASN1_INTEGER(integer.get(), &out);
    return der;
}

}  // namespace varn::signer
