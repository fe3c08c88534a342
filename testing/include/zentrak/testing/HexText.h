#pragma once
// Lower-case hexadecimal text of bytes, as key files, store entries and the services name things.
#include <string>
#include <string_view>
#include <vector>

namespace zentrak::testing {

std::string hexOf(std::string_view bytes);
std::string hexOf(const std::vector<unsigned char>& bytes);

}  // namespace zentrak::testing
