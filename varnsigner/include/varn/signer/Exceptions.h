/*
 * Exceptions of the certificate library. The macro-made classes derive from BaseException and
 * prefix the detail: SignatureException("Invalid option for hash") reads "Error at signing:
 * Invalid option for hash". CapiException and ArchiveException derive from std::exception
 * directly, so a handler for BaseException does not catch them.
 */
#pragma once
// The certificate library's exceptions. Each carries one narrow English message.
#include <exception>
#include <string>

namespace varn::signer {

class BaseException : public std::exception {
public:
    explicit BaseException(std::string message) : message_(std::move(message)) {}
    // The pointer stays valid only while this exception object lives.
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The string literal prefix plus a std::string detail yields the full message passed to
// BaseException.
#define VARN_SIGNER_EXCEPTION(Name, prefix)                                     \
    class Name : public BaseException {                                         \
    public:                                                                     \
        explicit Name(const std::string& detail) : BaseException(prefix + detail) {} \
    };

VARN_SIGNER_EXCEPTION(CertificateAdditionException, "Error at adding certificate: ")
VARN_SIGNER_EXCEPTION(CertificateNotFoundException, "Certificate not found: ")
VARN_SIGNER_EXCEPTION(CertificateSearchingException, "Error while searching certificates at repository: ")
VARN_SIGNER_EXCEPTION(DecryptionException, "Error at decrypting: ")
VARN_SIGNER_EXCEPTION(KeyPairGenerationException, "Error during key pair generation: ")
VARN_SIGNER_EXCEPTION(SignatureException, "Error at signing: ")
VARN_SIGNER_EXCEPTION(RepositoryAccessException, "Error while doing login at repository: ")
VARN_SIGNER_EXCEPTION(SerializationException, "Error while serializing: ")

#undef VARN_SIGNER_EXCEPTION

// A failed Windows call: the system's message text, trimmed, then " (" + the call's name + ")".
class CapiException : public std::exception {
public:
    CapiException(const std::u16string& systemMessage, const std::string& functionName);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Failures of the PKCS#12 archive repository, with the text it forms.
class ArchiveException : public std::exception {
public:
    explicit ArchiveException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace varn::signer
