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

// No installation of the given kind for the configured service:
// "Não foi encontrada a instalação para " + kind.
class ActiveInstallationNotFound : public BaseException {
public:
    explicit ActiveInstallationNotFound(const std::string& kind)
        : BaseException("Não foi encontrada a instalação para " + kind) {}
    ~ActiveInstallationNotFound() override = default;
    const char* what() const noexcept override { return BaseException::what(); }
};

}  // namespace zentrak::model
