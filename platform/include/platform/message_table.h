#pragma once
// The layer's message table: the text FormatMessageW gives for a code. The table lives in
// platform/src/message_table.cpp; every module of the layer adds the codes it sets there.
#include <optional>
#include <string_view>

#include "platform/wintypes.h"

namespace platform {

// The English text of a code, without the line break; nothing for an unknown code.
std::optional<std::string_view> messageText(DWORD code);

}  // namespace platform
