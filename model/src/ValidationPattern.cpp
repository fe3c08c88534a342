#include "zentrak/model/ValidationPattern.h"

#include <re2/re2.h>

#include "platform/text.h"

namespace zentrak::model {

namespace {

// Enough for the automata of any expression within kLongestValidationPattern.
constexpr int64_t kPatternMemory = 4 << 20;

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// UTF-8 for the matcher; an unpaired surrogate becomes U+FFFD, which no expression mistakes for
// something that was typed.
std::string utf8(std::u16string text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1]))
            ++i;
        else if (isHighSurrogate(text[i]) || isLowSurrogate(text[i]))
            text[i] = u'\uFFFD';
    }
    return platform::utf16ToUtf8(text);
}

}  // namespace

InvalidPattern::InvalidPattern(std::string reason)
    : std::regex_error(std::regex_constants::error_complexity),
      message_("Expressão de validação inválida: " + std::move(reason)) {}

ValidationPattern::ValidationPattern(const std::u16string& pattern) {
    if (pattern.size() > kLongestValidationPattern)
        throw InvalidPattern("mais de " + std::to_string(kLongestValidationPattern) + " caracteres");
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);  // the provider writes nothing into its host's streams
    options.set_max_mem(kPatternMemory);
    expression_ = std::make_unique<re2::RE2>(utf8(pattern), options);
    if (!expression_->ok()) throw InvalidPattern(expression_->error());
}

ValidationPattern::~ValidationPattern() = default;

bool ValidationPattern::matchesWhole(const std::u16string& value) const {
    return RE2::FullMatch(utf8(value), *expression_);
}

}  // namespace zentrak::model
