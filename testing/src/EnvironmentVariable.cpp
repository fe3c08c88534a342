/*
 * Sets an environment variable, or removes it for a null value, for the object's lifetime. On
 * destruction it puts back the earlier state: the old value if there was one, otherwise no
 * variable.
 */
#include "zentrak/testing/EnvironmentVariable.h"

#include <cstdlib>

namespace zentrak::testing {

EnvironmentVariable::EnvironmentVariable(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* previous = std::getenv(name_.c_str())) previous_ = previous;
    if (value) {
        ::setenv(name_.c_str(), value, 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

EnvironmentVariable::~EnvironmentVariable() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace zentrak::testing
