#pragma once
// The regular expression with which a hierarchy field validates a finished value. The expression comes
// from the Tarvium desktop service, so it is matched in time linear in the value and with bounded
// memory; expressions that need backtracking (back references, look-around) are refused.
#include <memory>
#include <regex>
#include <string>

namespace re2 {
class RE2;
}

namespace zentrak::model {

// An expression that cannot be compiled or is longer than kLongestValidationPattern characters. It is
// a std::regex_error, so callers that expect the standard error keep working; what() says why.
class InvalidPattern : public std::regex_error {
public:
    explicit InvalidPattern(std::string reason);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

constexpr size_t kLongestValidationPattern = 1000;

class ValidationPattern {
public:
    // Raises InvalidPattern.
    explicit ValidationPattern(const std::u16string& pattern);
    ~ValidationPattern();
    ValidationPattern(const ValidationPattern&) = delete;
    ValidationPattern& operator=(const ValidationPattern&) = delete;

    // Whether the whole value matches.
    bool matchesWhole(const std::u16string& value) const;

private:
    std::unique_ptr<re2::RE2> expression_;
};

}  // namespace zentrak::model
