#pragma once
// Turns a failed Windows call into CapiException. The caller judges failure by the call's own result
// (FALSE, null or a non-zero status) and passes the code that the call gave: its status, or the
// thread's last error.
#include <cstdint>
#include <initializer_list>
#include <string>

namespace varn::signer {

// Raises CapiException: the system message of the code (trimmed), " (", the call's name, ")".
// A failed call that left no code (0) raises as well. The thread's last error is reset to 0.
[[noreturn]] void throwCapiError(std::uint32_t code, const std::string& functionName);

// The same, except that a code the step tolerates returns without raising.
void throwCapiError(std::initializer_list<std::uint32_t> tolerated, std::uint32_t code,
                    const std::string& functionName);

}  // namespace varn::signer
