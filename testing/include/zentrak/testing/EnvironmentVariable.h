#pragma once
// Sets an environment variable, or removes it (a null value), for the life of the object; the former
// value (or its absence) comes back afterwards.
#include <optional>
#include <string>

namespace zentrak::testing {

class EnvironmentVariable {
public:
    EnvironmentVariable(std::string name, const char* value);
    ~EnvironmentVariable();
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace zentrak::testing
