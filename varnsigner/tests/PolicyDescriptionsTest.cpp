/*
 * Checks policyDescription, compareOids and policyLabel against a table of policy OIDs. Every
 * table OID must have a description and must sort after the previous one under compareOids, and
 * titles must fit their range. OIDs just outside the ranges must give an empty description.
 * compareOids is also checked for numeric and prefix order, for empty components and for
 * components that are not small numbers. policyLabel returns the description or, when there is
 * none, the OID in parentheses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varn/signer/PolicyDescriptions.h"
#include "varn/signer/Text.h"

using namespace varn::signer;

namespace {

// One run of table OIDs: the base, then base.first through base.last. When first is greater than
// last, only the base itself is listed.
struct Range {
    std::string base;
    int first;
    int last;
};

// Every OID of the table: the base itself, then base.first to base.last.
const std::vector<Range> kRanges = {
    {"2.16.76.1.1", 0, 35},    {"2.16.76.1.2", 1, 0},     {"2.16.76.1.2.1", 1, 30},
    {"2.16.76.1.2.2", 1, 7},   {"2.16.76.1.2.3", 1, 27},  {"2.16.76.1.2.4", 1, 12},
    {"2.16.76.1.2.101", 1, 9}, {"2.16.76.1.2.102", 1, 6}, {"2.16.76.1.2.103", 1, 8},
    {"2.16.76.1.2.104", 1, 6}, {"2.16.76.1.2.201", 1, 7}, {"2.16.76.1.2.303", 1, 7},
    {"2.16.76.1.2.304", 1, 7},
};

// Expands kRanges in order. For example, {"2.16.76.1.2.2", 1, 7} yields the base plus seven
// children, eight OIDs in all; across all ranges the total is 175.
std::vector<std::string> tableOids() {
    std::vector<std::string> oids;
    for (const Range& range : kRanges) {
        oids.push_back(range.base);
        for (int n = range.first; n <= range.last; ++n) oids.push_back(range.base + "." + std::to_string(n));
    }
    return oids;
}

bool startsWith(const std::u16string& text, const std::u16string& prefix) {
    // rfind starting at position 0 can only match at the start, so this tests for a prefix.
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

TEST(PolicyDescriptions, EveryOidOfTheTableIsFoundAndNothingAround) {
    const std::vector<std::string> oids = tableOids();
    ASSERT_EQ(oids.size(), 175u);
    for (std::size_t i = 0; i < oids.size(); ++i) {
        EXPECT_FALSE(policyDescription(toWide(oids[i])).empty()) << oids[i];
        if (i > 0) {
            // Each OID must sort strictly after the previous one, so the expansion order of
            // kRanges must agree with compareOids. For example, 2.16.76.1.2.4.12 comes before
            // 2.16.76.1.2.101.
            EXPECT_TRUE(compareOids(toWide(oids[i - 1]), toWide(oids[i]))) << oids[i];
        }
    }
    // Each absent OID sits just past or beside a range end, e.g. 2.16.76.1.1.36 follows the last
    // child 35. The empty string also has no description.
    for (const char16_t* absent : {u"2.16.76.1", u"2.16.76.1.1.36", u"2.16.76.1.2.1.31", u"2.16.76.1.2.5",
                                   u"2.16.76.1.2.202", u"2.16.76.1.2.304.8", u"2.16.76.1.3", u"1.2.3", u""}) {
        EXPECT_EQ(policyDescription(absent), u"") << toNarrow(absent);
    }
}

TEST(PolicyDescriptions, QuotedTitles) {
    const struct {
        const char16_t* oid;
        const char16_t* description;
    } cases[] = {
        {u"2.16.76.1.1", u"DPC"},
        {u"2.16.76.1.1.0", u"DPC da AC Raiz"},
        {u"2.16.76.1.1.2", u"DPC da AC Serpro"},
        {u"2.16.76.1.1.9", u"DPC da AC CAIXA"},
        {u"2.16.76.1.2", u"PC"},
        {u"2.16.76.1.2.1", u"A1"},
        {u"2.16.76.1.2.4", u"A4"},
        {u"2.16.76.1.2.101", u"S1"},
        {u"2.16.76.1.2.104", u"S4"},
        {u"2.16.76.1.2.201", u"PC de AC"},
        {u"2.16.76.1.2.201.3", u"PC da AC SRF"},
        {u"2.16.76.1.2.303", u"PC de Carimbo de Tempo T3"},
        {u"2.16.76.1.2.303.7", u"PC de Carimbo de Tempo T3"},
        {u"2.16.76.1.2.304.1", u"PC de Carimbo de Tempo T4"},
        {u"2.16.76.1.1.31", u"VAGO"},
        {u"2.16.76.1.2.4.9", u"VAGO"},
        {u"2.16.76.1.2.4.11", u"VAGO"},
        {u"2.16.76.1.2.103.2", u"VAGO"},
        {u"2.16.76.1.2.104.2", u"VAGO"},
        {u"2.16.76.1.2.4.2", u"Política de Certificado de Assinatura Digital tipo A4 da AC Serasa RFB"},
        {u"2.16.76.1.1.1", u"Declaração de Práticas de Certificação"},
        {u"2.16.76.1.2.1.30", u"Política de Certificado de Assinatura Digital do Tipo A1"},
        {u"2.16.76.1.2.3.1", u"Política de Certificado de Assinatura Digital do Tipo A3"},
        {u"2.16.76.1.2.102.6", u"Política de Certificado de Sigilo do Tipo S2"},
        {u"2.16.76.1.2.201.7", u"PC da AC"},
    };
    // Some entries are short titles, others full sentences, and placeholders read VAGO; each must
    // match exactly.
    for (const auto& c : cases) EXPECT_EQ(policyDescription(c.oid), c.description) << toNarrow(c.oid);
}

TEST(PolicyDescriptions, TitlesFollowTheKindOfTheirRange) {
    for (const std::string& oid : tableOids()) {
        const std::u16string description = policyDescription(toWide(oid));
        // Placeholder entries have no kind to check.
        if (description == u"VAGO") continue;
        // Splits oid at dots, keeping any empty pieces between adjacent dots.
        const std::vector<std::string> pieces = [&] {
            std::vector<std::string> out;
            std::size_t start = 0;
            for (std::size_t dot; (dot = oid.find('.', start)) != std::string::npos; start = dot + 1)
                out.push_back(oid.substr(start, dot - start));
            out.push_back(oid.substr(start));
            return out;
        }();
        // Only OIDs with exactly seven components are checked. For 2.16.76.1.2.201.3 the pieces
        // are 2, 16, 76, 1, 2, 201, 3, so the kind is 201.
        if (pieces.size() != 7) continue;
        const std::string& kind = pieces[5];
        if (pieces[4] == "1") {
            EXPECT_TRUE(startsWith(description, u"DPC da") ||
                        startsWith(description, u"Declaração de Práticas de Certificação"))
                << oid;
        } else if (kind == "201") {
            EXPECT_TRUE(startsWith(description, u"PC da")) << oid;
        } else if (kind == "303" || kind == "304") {
            EXPECT_TRUE(startsWith(description, u"PC de Carimbo de Tempo T")) << oid;
        } else {
            EXPECT_TRUE(startsWith(description, u"Política de Certificado")) << oid;
        }
    }
}

TEST(CompareOids, OrdersNumericallyAndPrefixesFirst) {
    EXPECT_TRUE(compareOids(u"2.16.76.1.2.4", u"2.16.76.1.2.101"));
    EXPECT_FALSE(compareOids(u"2.16.76.1.2.101", u"2.16.76.1.2.4"));
    EXPECT_TRUE(compareOids(u"2.16.76.1.2.1", u"2.16.76.1.2.1.1"));
    EXPECT_FALSE(compareOids(u"2.16.76.1.2.1.1", u"2.16.76.1.2.1"));
    EXPECT_FALSE(compareOids(u"2.16.76.1.2", u"2.16.76.1.2"));
    // A sign is read as part of the number, so -3 orders before +2.
    EXPECT_TRUE(compareOids(u"-3.1", u"+2.1"));
    // Both ends of the 16-bit signed range still compare as numbers.
    EXPECT_TRUE(compareOids(u"1.-32768", u"1.32767"));
}

TEST(CompareOids, EmptyComponentsAreDropped) {
    // A trailing or doubled dot adds nothing, so neither side orders before the other.
    EXPECT_FALSE(compareOids(u"2.16.76.1.2.", u"2.16.76.1.2"));
    EXPECT_FALSE(compareOids(u"2.16.76.1.2", u"2.16.76.1.2."));
    EXPECT_FALSE(compareOids(u"2..16", u"2.16"));
}

TEST(CompareOids, ComponentThatIsNotASmallNumberSortsFirst) {
    // A component outside -32768 to 32767, or not a number at all, makes the result true in
    // whichever position it appears, as the pairs in both orders show.
    EXPECT_TRUE(compareOids(u"2.16.76.1.2.32768", u"2.16.76.1.2.1"));
    EXPECT_TRUE(compareOids(u"2.16.76.1.2.1", u"2.16.76.1.2.32768"));
    EXPECT_TRUE(compareOids(u"2.16.76.1.2.1", u"2.16.76.1.2.-32769"));
    EXPECT_TRUE(compareOids(u"2.16.76.1.2.1", u"anyPolicy"));
    EXPECT_TRUE(compareOids(u"2.16.76.1.2.1", u"2.16.76.1.2. 3"));
    EXPECT_TRUE(compareOids(u"2", u"-"));
}

TEST(PolicyLabel, DescriptionOrTheOidInParentheses) {
    EXPECT_EQ(policyLabel("2.16.76.1.2.3"), u"A3");
    // This OID is not in the table, so it is shown in parentheses.
    EXPECT_EQ(policyLabel("2.16.76.1.2.1.31"), u"(2.16.76.1.2.1.31)");
    EXPECT_EQ(policyLabel("2.16.76.1.1.31"), u"VAGO");
    // The lookup uses the exact text, so the trailing dot that compareOids ignores still makes
    // this OID unknown.
    EXPECT_EQ(policyLabel("2.16.76.1.2."), u"(2.16.76.1.2.)");
    EXPECT_EQ(policyLabel("X509v3 Any Policy"), u"(X509v3 Any Policy)");
    // A component too large for compareOids simply makes an unknown OID here.
    EXPECT_EQ(policyLabel("2.16.76.1.2.40000"), u"(2.16.76.1.2.40000)");
    EXPECT_EQ(policyLabel("2.16.76.1.2.1.40000"), u"(2.16.76.1.2.1.40000)");
    EXPECT_EQ(policyLabel("2.16.76.1.2.1.1"), u"Política de Certificado de Assinatura Digital do Tipo A1");
}
