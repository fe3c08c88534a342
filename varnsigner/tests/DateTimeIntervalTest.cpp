/*
 * Tests the conversion of ASN.1 UTCTime and GeneralizedTime values to std::tm, and the date text
 * built from a certificate's validity interval. Times are fed in as hand-made ASN.1 strings so
 * that malformed text reaches the converter unchanged. Failures are expected to produce a record
 * whose fields are all zero. TimeZoneScope switches TZ to show that the end-date text doesn't
 * follow the process time zone.
 */
#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <cstdlib>
#include <memory>

#include "varn/signer/Certificate.h"
#include "varn/signer/DateTimeInterval.h"
#include "zentrak/testing/TestCertificates.h"

namespace varn::signer {
namespace {

namespace zt = zentrak::testing;

// Sets TZ for the life of the object.
class TimeZoneScope {
public:
    // Saves any current TZ before overwriting it so the destructor can restore it; tzset makes the
    // C library reread the variable.
    explicit TimeZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = std::make_unique<std::string>(old);
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores the saved zone, or removes TZ if there was none, so later tests see the environment
    // as it was.
    ~TimeZoneScope() {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::unique_ptr<std::string> previous_;
};

// ASN1_STRING_set copies the text as given without validating it, which lets the malformed cases
// below reach asn1TimeToCalendar.
std::tm calendar(int type, const std::string& text) {
    std::unique_ptr<ASN1_STRING, decltype(&ASN1_STRING_free)> time(ASN1_STRING_type_new(type),
                                                                   ASN1_STRING_free);
    ASN1_STRING_set(time.get(), text.data(), static_cast<int>(text.size()));
    return asn1TimeToCalendar(time.get());
}

struct Fields {
    int year, month, day, hour, minute, second;
};

Fields fieldsOf(const std::tm& t) {
    return {t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

bool operator==(const Fields& a, const Fields& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

void PrintTo(const Fields& f, std::ostream* out) {
    *out << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute << ":" << f.second;
}

// A failed conversion must leave every field the converter could touch at zero.
bool allZero(const std::tm& t) {
    return t.tm_sec == 0 && t.tm_min == 0 && t.tm_hour == 0 && t.tm_mday == 0 && t.tm_mon == 0 &&
           t.tm_year == 0 && t.tm_wday == 0 && t.tm_yday == 0 && t.tm_isdst == 0;
}

TEST(DateTimeIntervalTest, ReadsUtcAndGeneralizedTimes) {
    struct Case {
        int type;
        const char* text;
        Fields fields;
    };
    const Case cases[] = {
        {V_ASN1_UTCTIME, "490305013045Z", {149, 2, 5, 1, 30, 45}},
        {V_ASN1_UTCTIME, "500305013045Z", {50, 2, 5, 1, 30, 45}},
        {V_ASN1_UTCTIME, "0001010000Z", {100, 0, 1, 0, 0, 0}},        // no seconds
        {V_ASN1_UTCTIME, "9912312359", {99, 11, 31, 23, 59, 0}},      // ten digits, no Z
        {V_ASN1_UTCTIME, "250399999999Z", {125, 2, 99, 99, 99, 99}},  // only the month is range-tested
        {V_ASN1_GENERALIZEDTIME, "20500101120000Z", {150, 0, 1, 12, 0, 0}},
        {V_ASN1_GENERALIZEDTIME, "194912312359Z", {49, 11, 31, 23, 59, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::tm t = calendar(c.type, c.text);
        EXPECT_EQ(fieldsOf(t), c.fields);
        // The converter fills only the six date fields and leaves weekday, day of year and the DST
        // flag at zero.
        EXPECT_EQ(t.tm_wday + t.tm_yday + t.tm_isdst, 0);
    }
}

TEST(DateTimeIntervalTest, MalformedTimesGiveTheAllZeroRecord) {
    struct Case {
        int type;
        const char* text;
    };
    const Case cases[] = {
        {V_ASN1_UTCTIME, "250305013"},                  // too short
        {V_ASN1_UTCTIME, "251305013000Z"},              // month 13
        {V_ASN1_UTCTIME, "250005013000Z"},              // month 0
        {V_ASN1_UTCTIME, "250305013000+0300"},          // offset
        {V_ASN1_UTCTIME, "25030501300Z0"},              // Z not last
        {V_ASN1_UTCTIME, "2503O5013000Z"},              // a letter
        {V_ASN1_GENERALIZEDTIME, "20250305013"},        // too short
        {V_ASN1_GENERALIZEDTIME, "20250305013045.5Z"},  // fractional seconds
        {V_ASN1_GENERALIZEDTIME, "20251305013045Z"},    // month 13
        {V_ASN1_IA5STRING, "250305013000Z"},            // not a time type
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(allZero(calendar(c.type, c.text)));
    }
    // A null time and a default-constructed interval give the same all-zero record as malformed
    // text.
    EXPECT_TRUE(allZero(asn1TimeToCalendar(nullptr)));
    EXPECT_TRUE(allZero(DateTimeInterval().begin()));
    EXPECT_TRUE(allZero(DateTimeInterval().end()));
}

TEST(DateTimeIntervalTest, EndDateIsShownThreeHoursEarlierInAnyTimeZone) {
    const auto key = zt::generateRsaKey(1024);
    zt::CertificateSpec spec;
    spec.subject = {{"CN", "Validade"}};
    spec.notBefore = zt::CertTime::generalized("20240101000000Z");
    // Begin is GeneralizedTime and end is UTCTime, so both encodings pass through the validity
    // reader.
    spec.notAfter = zt::CertTime::utc("250305013000Z");
    const Certificate certificate(zt::issueCertificate(spec, key.get()).get());
    const DateTimeInterval validity = certificate.detail()->validity;
    // The begin date comes back as stored, 2024-01-01 00:00, with no shift applied.
    EXPECT_EQ(fieldsOf(validity.begin()), (Fields{124, 0, 1, 0, 0, 0}));
    for (const char* zone : {"America/Sao_Paulo", "UTC", "Asia/Tokyo"}) {
        SCOPED_TRACE(zone);
        TimeZoneScope scope(zone);
        // The end date 2025-03-05 01:30 UTC is shown three hours earlier as 04/03/2025 whatever TZ
        // says, so the shift is a fixed offset rather than the local zone.
        EXPECT_EQ(validity.endDateText(), "04/03/2025");
        // formatDate applies the same shift: 03:30 on the 5th becomes 00:30, still the 5th, while
        // 02:00 on 1 January becomes 23:00 on 31 December of the year before.
        EXPECT_EQ(formatDate(calendar(V_ASN1_UTCTIME, "250305033000Z")), "05/03/2025");
        EXPECT_EQ(formatDate(calendar(V_ASN1_GENERALIZEDTIME, "20250101020000Z")), "31/12/2024");
    }
}

}  // namespace
}  // namespace varn::signer
