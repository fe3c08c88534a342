#pragma once
// A certificate serial number between its DER INTEGER and its text of blank-separated hexadecimal
// digit pairs ("0A 1B ").
#include <string>
#include <vector>

namespace varn::signer {

// Upper-case pairs, each followed by one blank. Zero and negative numbers, whose OpenSSL text has an
// odd length, raise BaseException("String hexadecimal inválida"); bytes that are not an INTEGER raise
// BaseException("Erro na conversão de der para ASN1_INTEGER").
std::string serialNumberFromDer(const std::vector<unsigned char>& der);

// Blanks are removed and the rest read as hexadecimal up to its first other character. Nothing
// readable raises BaseException("Erro na conversão de string para BIGNUM").
std::vector<unsigned char> serialNumberToDer(const std::string& text);

}  // namespace varn::signer
