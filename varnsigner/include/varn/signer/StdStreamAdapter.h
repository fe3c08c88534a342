#pragma once
// "std_stream_adapter": an OpenSSL stream method that reads from a standard input stream and writes
// to a standard output stream, so OpenSSL's BIO readers and writers can work on C++ streams.
#include <openssl/bio.h>

#include <iosfwd>
#include <memory>

namespace varn::signer {

// Control commands of the method: the pointer argument is a std::istream* or a std::ostream*.
constexpr int kStdStreamSetInput = 1001;
constexpr int kStdStreamSetOutput = 1002;

// The method, made once per process on first use and kept for the life of the process; null when
// OpenSSL refused one of its callbacks.
BIO_METHOD* stdStreamAdapterMethod();

// A new stream over `input` and/or `output` (either may be null); null when the method or the BIO
// cannot be made. The streams must outlive the BIO.
std::shared_ptr<BIO> newStdStreamBio(std::istream* input, std::ostream* output);

}  // namespace varn::signer
