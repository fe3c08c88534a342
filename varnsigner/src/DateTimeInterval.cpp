/*
 * Turns ASN.1 UTCTime or GeneralizedTime values into std::tm records and keeps a certificate's
 * validity bounds in a shared implementation, so copies of a DateTimeInterval share one pair of
 * records. Parsing reads only the leading digit fields, and anything malformed yields an all-zero
 * tm.
 */
#include "varn/signer/DateTimeInterval.h"

#include <openssl/asn1.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace varn::signer {

struct DateTimeInterval::DateTimeIntervalImpl {
    std::tm begin{};
    std::tm end{};
};

namespace {

// Two-digit (or four-digit) number at a position; the caller has checked the characters.
int number(const std::string& text, size_t position, size_t count) {
    // Reads at most count digits and stops at the first non-digit, so "1a" with count 2 gives 1.
    int value = 0;
    for (size_t i = position; i < position + count && std::isdigit(static_cast<unsigned char>(text[i]));
         ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Every character but the last must be a digit, and the last may also be the Z of UTC; text with
// fractions or offsets such as +0300 fails.
bool wellFormed(const std::string& text, size_t minimum) {
    if (text.size() < minimum) return false;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    const char last = text.back();
    return std::isdigit(static_cast<unsigned char>(last)) || last == 'Z';
}

}  // namespace

std::tm asn1TimeToCalendar(const ASN1_TIME* time) {
    std::tm record{};
    if (time == nullptr) return record;
    const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(time));
    const std::string text(data, strnlen(data, static_cast<size_t>(ASN1_STRING_length(time))));
    std::tm parsed{};
    size_t offset;
    switch (ASN1_STRING_type(time)) {
        case V_ASN1_UTCTIME: {
            if (!wellFormed(text, 10)) return record;
            const int year = number(text, 0, 2);
            // Two-digit years below 50 fall in the 2000s. tm_year counts from 1900, so 49 becomes
            // 149 (2049) while 50 stays 50 (1950).
            parsed.tm_year = year < 50 ? year + 100 : year;
            offset = 2;
            break;
        }
        case V_ASN1_GENERALIZEDTIME:
            if (!wellFormed(text, 12)) return record;
            parsed.tm_year = number(text, 0, 4) - 1900;
            offset = 4;
            break;
        default:
            return record;
    }
    parsed.tm_mon = number(text, offset, 2) - 1;
    if (parsed.tm_mon < 0 || parsed.tm_mon > 11) return record;
    parsed.tm_mday = number(text, offset + 2, 2);
    parsed.tm_hour = number(text, offset + 4, 2);
    parsed.tm_min = number(text, offset + 6, 2);
    // Seconds are optional: "2501311200Z" has none, while "250131120005Z" gives 5.
    if (text.size() >= offset + 10) parsed.tm_sec = number(text, offset + 8, 2);
    return parsed;
}

std::string formatDate(const std::tm& record) {
    std::tm local = record;
    // Moves the time back three hours (10800 seconds) and lets mktime normalize the fields, so
    // 01:30 on 1 January 2025 prints as 31/12/2024.
    local.tm_sec -= 10800;
    std::mktime(&local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    return text;
}

DateTimeInterval::DateTimeInterval() : impl_(std::make_shared<DateTimeIntervalImpl>()) {}

DateTimeInterval::DateTimeInterval(const ASN1_TIME* begin, const ASN1_TIME* end)
    : impl_(std::make_shared<DateTimeIntervalImpl>()) {
    impl_->begin = asn1TimeToCalendar(begin);
    impl_->end = asn1TimeToCalendar(end);
}

const std::tm& DateTimeInterval::begin() const {
    return impl_->begin;
}
const std::tm& DateTimeInterval::end() const {
    return impl_->end;
}

std::string DateTimeInterval::endDateText() const {
    return formatDate(impl_->end);
}

}  // namespace varn::signer
