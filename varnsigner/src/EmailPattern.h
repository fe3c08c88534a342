#pragma once
// The e-mail pattern that an rfc822Name of a certificate request must match.
#include <string>

namespace varn::signer {

// True when the whole text matches the pattern. Texts longer than an e-mail address can be
// (320 characters) do not match.
bool matchesEmailPattern(const std::string& text);

}  // namespace varn::signer
