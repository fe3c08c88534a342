#pragma once
// A certificate's validity as two calendar records (notBefore and notAfter).
#include <openssl/types.h>

#include <ctime>
#include <memory>
#include <string>

namespace varn::signer {

class DateTimeInterval {
public:
    // Both records all zero.
    DateTimeInterval();
    DateTimeInterval(const ASN1_TIME* begin, const ASN1_TIME* end);

    const std::tm& begin() const;
    const std::tm& end() const;

    // The end as day/month/year ("04/03/2025"), see formatDate.
    std::string endDateText() const;

    struct DateTimeIntervalImpl;

private:
    std::shared_ptr<DateTimeIntervalImpl> impl_;
};

// The calendar fields of a UTCTime or GeneralizedTime (seconds, minutes, hours, day, month 0-11,
// years since 1900; the other fields 0). A malformed time, a time offset, fractional seconds or another
// type give the all-zero record.
std::tm asn1TimeToCalendar(const ASN1_TIME* time);

// The record moved back three hours, normalised by mktime and written as dd/mm/yyyy.
std::string formatDate(const std::tm& record);

}  // namespace varn::signer
