#pragma once
// The certificate library's one text converter between wide (UTF-16) and narrow (UTF-8) text.
// A character it cannot convert raises std::range_error("bad conversion").
#include <string>
#include <string_view>

namespace varn::signer {

std::string toNarrow(std::u16string_view wide);
std::u16string toWide(std::string_view narrow);

}  // namespace varn::signer
