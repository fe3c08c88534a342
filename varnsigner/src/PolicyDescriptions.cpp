/*
 * Maps ICP-Brasil practice-statement and certificate-policy OIDs to Portuguese titles. The titles
 * sit in a constant table kept in compareOids order. policyDescription searches it by binary
 * search and then confirms the row with an exact text match. compareOids orders OIDs by their
 * dot-separated numbers, so 2.16.76.1.2.4 sorts before 2.16.76.1.2.101. policyLabel wraps the
 * lookup for narrow OIDs and shows the OID itself in parentheses when no title is known.
 */
#include "varn/signer/PolicyDescriptions.h"

#include <cstddef>
#include <vector>

#include "varn/signer/Text.h"

namespace varn::signer {

namespace {

// Both pointers refer to string literals, so the table needs no construction at run time and rows
// can share one title.
struct PolicyRow {
    const char16_t* oid;
    const char16_t* description;
};

// Generic titles for the rows whose authority's own title is not on record.
constexpr const char16_t* kDpc = u"Declaração de Práticas de Certificação";
// Each constant is shared by every numbered policy under one type arc. For example,
// 2.16.76.1.2.1.1 to 2.16.76.1.2.1.30 all map to kA1, while the arc itself (2.16.76.1.2.1) has the
// short title "A1".
constexpr const char16_t* kA1 = u"Política de Certificado de Assinatura Digital do Tipo A1";
constexpr const char16_t* kA2 = u"Política de Certificado de Assinatura Digital do Tipo A2";
constexpr const char16_t* kA3 = u"Política de Certificado de Assinatura Digital do Tipo A3";
constexpr const char16_t* kA4 = u"Política de Certificado de Assinatura Digital do Tipo A4";
constexpr const char16_t* kS1 = u"Política de Certificado de Sigilo do Tipo S1";
constexpr const char16_t* kS2 = u"Política de Certificado de Sigilo do Tipo S2";
constexpr const char16_t* kS3 = u"Política de Certificado de Sigilo do Tipo S3";
constexpr const char16_t* kS4 = u"Política de Certificado de Sigilo do Tipo S4";
constexpr const char16_t* kPcDaAc = u"PC da AC";

// ICP-Brasil practice statements and certificate policies, sorted by compareOids.
// clang-format off
constexpr PolicyRow kPolicies[] = {
    {u"2.16.76.1.1", u"DPC"},
    {u"2.16.76.1.1.0", u"DPC da AC Raiz"},
    {u"2.16.76.1.1.1", kDpc},
    {u"2.16.76.1.1.2", u"DPC da AC Serpro"},
    {u"2.16.76.1.1.3", kDpc},
    {u"2.16.76.1.1.4", kDpc},
    {u"2.16.76.1.1.5", kDpc},
    {u"2.16.76.1.1.6", kDpc},
    {u"2.16.76.1.1.7", kDpc},
    {u"2.16.76.1.1.8", kDpc},
    {u"2.16.76.1.1.9", u"DPC da AC CAIXA"},
    {u"2.16.76.1.1.10", kDpc},
    {u"2.16.76.1.1.11", kDpc},
    {u"2.16.76.1.1.12", kDpc},
    {u"2.16.76.1.1.13", kDpc},
    {u"2.16.76.1.1.14", kDpc},
    {u"2.16.76.1.1.15", kDpc},
    {u"2.16.76.1.1.16", kDpc},
    {u"2.16.76.1.1.17", kDpc},
    {u"2.16.76.1.1.18", kDpc},
    {u"2.16.76.1.1.19", kDpc},
    {u"2.16.76.1.1.20", kDpc},
    {u"2.16.76.1.1.21", kDpc},
    {u"2.16.76.1.1.22", kDpc},
    {u"2.16.76.1.1.23", kDpc},
    {u"2.16.76.1.1.24", kDpc},
    {u"2.16.76.1.1.25", kDpc},
    {u"2.16.76.1.1.26", kDpc},
    {u"2.16.76.1.1.27", kDpc},
    {u"2.16.76.1.1.28", kDpc},
    {u"2.16.76.1.1.29", kDpc},
    {u"2.16.76.1.1.30", kDpc},
    {u"2.16.76.1.1.31", u"VAGO"},
    {u"2.16.76.1.1.32", kDpc},
    {u"2.16.76.1.1.33", kDpc},
    {u"2.16.76.1.1.34", kDpc},
    {u"2.16.76.1.1.35", kDpc},
    {u"2.16.76.1.2", u"PC"},
    {u"2.16.76.1.2.1", u"A1"},
    {u"2.16.76.1.2.1.1", kA1},
    {u"2.16.76.1.2.1.2", kA1},
    {u"2.16.76.1.2.1.3", kA1},
    {u"2.16.76.1.2.1.4", kA1},
    {u"2.16.76.1.2.1.5", kA1},
    {u"2.16.76.1.2.1.6", kA1},
    {u"2.16.76.1.2.1.7", kA1},
    {u"2.16.76.1.2.1.8", kA1},
    {u"2.16.76.1.2.1.9", kA1},
    {u"2.16.76.1.2.1.10", kA1},
    {u"2.16.76.1.2.1.11", kA1},
    {u"2.16.76.1.2.1.12", kA1},
    {u"2.16.76.1.2.1.13", kA1},
    {u"2.16.76.1.2.1.14", kA1},
    {u"2.16.76.1.2.1.15", kA1},
    {u"2.16.76.1.2.1.16", kA1},
    {u"2.16.76.1.2.1.17", kA1},
    {u"2.16.76.1.2.1.18", kA1},
    {u"2.16.76.1.2.1.19", kA1},
    {u"2.16.76.1.2.1.20", kA1},
    {u"2.16.76.1.2.1.21", kA1},
    {u"2.16.76.1.2.1.22", kA1},
    {u"2.16.76.1.2.1.23", kA1},
    {u"2.16.76.1.2.1.24", kA1},
    {u"2.16.76.1.2.1.25", kA1},
    {u"2.16.76.1.2.1.26", kA1},
    {u"2.16.76.1.2.1.27", kA1},
    {u"2.16.76.1.2.1.28", kA1},
    {u"2.16.76.1.2.1.29", kA1},
    {u"2.16.76.1.2.1.30", kA1},
    {u"2.16.76.1.2.2", u"A2"},
    {u"2.16.76.1.2.2.1", kA2},
    {u"2.16.76.1.2.2.2", kA2},
    {u"2.16.76.1.2.2.3", kA2},
    {u"2.16.76.1.2.2.4", kA2},
    {u"2.16.76.1.2.2.5", kA2},
    {u"2.16.76.1.2.2.6", kA2},
    {u"2.16.76.1.2.2.7", kA2},
    {u"2.16.76.1.2.3", u"A3"},
    {u"2.16.76.1.2.3.1", kA3},
    {u"2.16.76.1.2.3.2", kA3},
    {u"2.16.76.1.2.3.3", kA3},
    {u"2.16.76.1.2.3.4", kA3},
    {u"2.16.76.1.2.3.5", kA3},
    {u"2.16.76.1.2.3.6", kA3},
    {u"2.16.76.1.2.3.7", kA3},
    {u"2.16.76.1.2.3.8", kA3},
    {u"2.16.76.1.2.3.9", kA3},
    {u"2.16.76.1.2.3.10", kA3},
    {u"2.16.76.1.2.3.11", kA3},
    {u"2.16.76.1.2.3.12", kA3},
    {u"2.16.76.1.2.3.13", kA3},
    {u"2.16.76.1.2.3.14", kA3},
    {u"2.16.76.1.2.3.15", kA3},
    {u"2.16.76.1.2.3.16", kA3},
    {u"2.16.76.1.2.3.17", kA3},
    {u"2.16.76.1.2.3.18", kA3},
    {u"2.16.76.1.2.3.19", kA3},
    {u"2.16.76.1.2.3.20", kA3},
    {u"2.16.76.1.2.3.21", kA3},
    {u"2.16.76.1.2.3.22", kA3},
    {u"2.16.76.1.2.3.23", kA3},
    {u"2.16.76.1.2.3.24", kA3},
    {u"2.16.76.1.2.3.25", kA3},
    {u"2.16.76.1.2.3.26", kA3},
    {u"2.16.76.1.2.3.27", kA3},
    {u"2.16.76.1.2.4", u"A4"},
    {u"2.16.76.1.2.4.1", kA4},
    {u"2.16.76.1.2.4.2", u"Política de Certificado de Assinatura Digital tipo A4 da AC Serasa RFB"},
    {u"2.16.76.1.2.4.3", kA4},
    {u"2.16.76.1.2.4.4", kA4},
    {u"2.16.76.1.2.4.5", kA4},
    {u"2.16.76.1.2.4.6", kA4},
    {u"2.16.76.1.2.4.7", kA4},
    {u"2.16.76.1.2.4.8", kA4},
    {u"2.16.76.1.2.4.9", u"VAGO"},
    {u"2.16.76.1.2.4.10", kA4},
    {u"2.16.76.1.2.4.11", u"VAGO"},
    {u"2.16.76.1.2.4.12", kA4},
    {u"2.16.76.1.2.101", u"S1"},
    {u"2.16.76.1.2.101.1", kS1},
    {u"2.16.76.1.2.101.2", kS1},
    {u"2.16.76.1.2.101.3", kS1},
    {u"2.16.76.1.2.101.4", kS1},
    {u"2.16.76.1.2.101.5", kS1},
    {u"2.16.76.1.2.101.6", kS1},
    {u"2.16.76.1.2.101.7", kS1},
    {u"2.16.76.1.2.101.8", kS1},
    {u"2.16.76.1.2.101.9", kS1},
    {u"2.16.76.1.2.102", u"S2"},
    {u"2.16.76.1.2.102.1", kS2},
    {u"2.16.76.1.2.102.2", kS2},
    {u"2.16.76.1.2.102.3", kS2},
    {u"2.16.76.1.2.102.4", kS2},
    {u"2.16.76.1.2.102.5", kS2},
    {u"2.16.76.1.2.102.6", kS2},
    {u"2.16.76.1.2.103", u"S3"},
    {u"2.16.76.1.2.103.1", kS3},
    {u"2.16.76.1.2.103.2", u"VAGO"},
    {u"2.16.76.1.2.103.3", kS3},
    {u"2.16.76.1.2.103.4", kS3},
    {u"2.16.76.1.2.103.5", kS3},
    {u"2.16.76.1.2.103.6", kS3},
    {u"2.16.76.1.2.103.7", kS3},
    {u"2.16.76.1.2.103.8", kS3},
    {u"2.16.76.1.2.104", u"S4"},
    {u"2.16.76.1.2.104.1", kS4},
    {u"2.16.76.1.2.104.2", u"VAGO"},
    {u"2.16.76.1.2.104.3", kS4},
    {u"2.16.76.1.2.104.4", kS4},
    {u"2.16.76.1.2.104.5", kS4},
    {u"2.16.76.1.2.104.6", kS4},
    {u"2.16.76.1.2.201", u"PC de AC"},
    {u"2.16.76.1.2.201.1", kPcDaAc},
    {u"2.16.76.1.2.201.2", kPcDaAc},
    {u"2.16.76.1.2.201.3", u"PC da AC SRF"},
    {u"2.16.76.1.2.201.4", kPcDaAc},
    {u"2.16.76.1.2.201.5", kPcDaAc},
    {u"2.16.76.1.2.201.6", kPcDaAc},
    {u"2.16.76.1.2.201.7", kPcDaAc},
    {u"2.16.76.1.2.303", u"PC de Carimbo de Tempo T3"},
    {u"2.16.76.1.2.303.1", u"PC de Carimbo de Tempo T3"},
    {u"2.16.76.1.2.303.2", u"PC de Carimbo de Tempo T3"},
    {u"2.16.76.1.2.303.3", u"PC de Carimbo de Tempo T3"},
    {u"2.16.76.1.2.303.4", u"PC de Carimbo de Tempo T3"},
    {u"2.16.76.1.2.303.5", u"PC de Carimbo de Tempo T3"},
    {u"2.16.76.1.2.303.6", u"PC de Carimbo de Tempo T3"},
    {u"2.16.76.1.2.303.7", u"PC de Carimbo de Tempo T3"},
    {u"2.16.76.1.2.304", u"PC de Carimbo de Tempo T4"},
    {u"2.16.76.1.2.304.1", u"PC de Carimbo de Tempo T4"},
    {u"2.16.76.1.2.304.2", u"PC de Carimbo de Tempo T4"},
    {u"2.16.76.1.2.304.3", u"PC de Carimbo de Tempo T4"},
    {u"2.16.76.1.2.304.4", u"PC de Carimbo de Tempo T4"},
    {u"2.16.76.1.2.304.5", u"PC de Carimbo de Tempo T4"},
    {u"2.16.76.1.2.304.6", u"PC de Carimbo de Tempo T4"},
    {u"2.16.76.1.2.304.7", u"PC de Carimbo de Tempo T4"},
};
// clang-format on

constexpr std::size_t kPolicyCount = sizeof kPolicies / sizeof kPolicies[0];
// Adding or removing a row means updating this count. A new row must also go where compareOids
// places it, or the binary search will miss rows.
static_assert(kPolicyCount == 175);

// A piece of an OID read as a signed 16-bit decimal number: an optional sign, then digits only.
bool readComponent(const std::u16string& piece, int& value) {
    std::size_t i = 0;
    bool negative = false;
    // A leading '+' or '-' is consumed; a piece that is only a sign fails at the next check.
    if (i < piece.size() && (piece[i] == u'+' || piece[i] == u'-')) negative = piece[i++] == u'-';
    if (i == piece.size()) return false;
    long number = 0;
    for (; i < piece.size(); ++i) {
        if (piece[i] < u'0' || piece[i] > u'9') return false;
        number = number * 10 + (piece[i] - u'0');
        // Stopping once the magnitude exceeds 32768 avoids overflow on long digit runs. The value
        // 32768 itself passes the loop so that "-32768" is accepted, and the range check below
        // then rejects a plain "32768".
        if (number > 32768) return false;
    }
    if (negative) number = -number;
    if (number < -32768 || number > 32767) return false;
    value = static_cast<int>(number);
    return true;
}

// Empty pieces are dropped, so "1..2" and ".1.2." both give {"1", "2"} and an empty OID gives no
// pieces. The loop runs while start <= size so that the piece after the last dot is still read.
std::vector<std::u16string> splitOid(const std::u16string& oid) {
    std::vector<std::u16string> pieces;
    std::size_t start = 0;
    while (start <= oid.size()) {
        std::size_t dot = oid.find(u'.', start);
        if (dot == std::u16string::npos) dot = oid.size();
        if (dot > start) pieces.push_back(oid.substr(start, dot - start));
        start = dot + 1;
    }
    return pieces;
}

}  // namespace

// Strict less-than over OIDs. Pieces that are equal as text are skipped, and the first differing
// pair decides by numeric value. When either differing piece is not a readable number, left counts
// as less. If one OID is a prefix of the other, the shorter comes first, so 2.16.76.1.1 precedes
// 2.16.76.1.1.0.
bool compareOids(const std::u16string& left, const std::u16string& right) {
    const std::vector<std::u16string> leftPieces = splitOid(left);
    const std::vector<std::u16string> rightPieces = splitOid(right);
    std::size_t i = 0;
    for (; i < leftPieces.size() && i < rightPieces.size(); ++i) {
        if (leftPieces[i] == rightPieces[i]) continue;
        int leftNumber = 0;
        int rightNumber = 0;
        if (!readComponent(leftPieces[i], leftNumber) || !readComponent(rightPieces[i], rightNumber))
            return true;
        // The comparison is numeric, not textual: "4" < "101" here although "101" sorts first as
        // text. Pieces such as "01" and "1" differ as text but compare equal as numbers.
        return leftNumber < rightNumber;
    }
    // This is reached only when every shared piece is equal. It is true just when left ran out
    // first, so equal OIDs give false.
    return i == leftPieces.size() && i < rightPieces.size();
}

// A lower-bound search: it moves past every row that compares less than oid and ends on the first
// row not less than it. An exact text comparison then rejects a row that is merely numerically
// equal, such as a query with a leading zero. The result is an empty string when nothing matches.
std::u16string policyDescription(const std::u16string& oid) {
    std::size_t first = 0;
    std::size_t count = kPolicyCount;
    while (count > 0) {
        const std::size_t half = count / 2;
        // A row less than oid moves the start of the range past it; otherwise the range shrinks to
        // the rows before the middle.
        if (compareOids(kPolicies[first + half].oid, oid)) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    // kPolicies[first].oid is a pointer, and comparing it with the std::u16string compares the
    // text.
    if (first == kPolicyCount || kPolicies[first].oid != oid) return std::u16string();
    return kPolicies[first].description;
}

// Every row has a non-empty title, so an empty result means no row matched. For example,
// "2.16.76.1.9" is shown as "(2.16.76.1.9)".
std::u16string policyLabel(const std::string& oid) {
    const std::u16string wideOid = toWide(oid);
    std::u16string description = policyDescription(wideOid);
    if (!description.empty()) return description;
    return u"(" + wideOid + u")";
}

}  // namespace varn::signer
