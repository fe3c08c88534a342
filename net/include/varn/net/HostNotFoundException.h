#pragma once
// Every failure to reach a host: the given text (UTF-8) followed by ": Unreachable".
#include <exception>
#include <string>

namespace varn::net {

class HostNotFoundException : public std::exception {
public:
    explicit HostNotFoundException(const std::u16string& text);
    ~HostNotFoundException() override = default;
    const char* what() const noexcept override;

private:
    std::string message_;
};

}  // namespace varn::net
