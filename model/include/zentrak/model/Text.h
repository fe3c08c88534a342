#pragma once
// The model's one converter between narrow (UTF-8) and wide (UTF-16) text, one wide character per
// character (UCS-2): toWide raises std::range_error("bad conversion") for a character outside the
// Basic Multilingual Plane or a malformed sequence; toNarrow for an unpaired surrogate.
#include <string>
#include <string_view>

namespace zentrak::model {

std::u16string toWide(std::string_view narrow);
std::string toNarrow(std::u16string_view wide);

}  // namespace zentrak::model
