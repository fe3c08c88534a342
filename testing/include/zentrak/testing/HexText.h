#pragma once
// Lower-case hexadecimal text of bytes, as key files, store entries and the services name things.
#include <string>
#include <string_view>
#include <vector>

namespace zentrak::testing {

std::string hexOf(std::string_view bytes);
std::string hexOf(const std::vector<unsigned char>& bytes);
// The bytes of such a text (pairs of hexadecimal digits).
std::vector<unsigned char> bytesOfHex(std::string_view text);

}  // namespace zentrak::testing
