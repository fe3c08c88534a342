#pragma once
// Failures of the identity model, the service clients and the signature strategies. Each carries one
// narrow UTF-8 message.
#include <exception>
#include <string>

namespace zentrak::model {

class BaseException : public std::exception {
public:
    explicit BaseException(std::string message) : message_(std::move(message)) {}
    ~BaseException() override = default;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The signature service answered a signature request and refused it (the session token was not
// accepted, say); the message is the service's.
class SignatureRefused : public BaseException {
public:
    explicit SignatureRefused(std::string message) : BaseException(std::move(message)) {}
    ~SignatureRefused() override = default;
};

// No installation of the given kind for the configured service:
// "Não foi encontrada a instalação para " + kind.
class ActiveInstallationNotFound : public BaseException {
public:
    explicit ActiveInstallationNotFound(const std::string& kind)
        : BaseException("Não foi encontrada a instalação para " + kind) {}
    ~ActiveInstallationNotFound() override = default;
    const char* what() const noexcept override { return BaseException::what(); }
};

// A 2xx service answer that is not JSON, or nests deeper than any answer of the services: the reader's
// description.
class UnreadableAnswer : public BaseException {
public:
    using BaseException::BaseException;
    ~UnreadableAnswer() override = default;
    const char* what() const noexcept override { return BaseException::what(); }
};

}  // namespace zentrak::model
