/*
 * Tests mask checking, hierarchy checks and whole-value regular expressions. Field::checkMask
 * takes a mask and the typed text. It formats the text by inserting the mask's literals, keeps the
 * typed characters without the typed literals as the value, and reports the first wrong position.
 * Hierarchy::checkMasks checks one text per field and joins them with '-'. Field::matchesRegex,
 * which isValidIdentity relies on, must match the whole value, and it refuses features that
 * backtrack or recurse deeply.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <regex>

#include "zentrak/model/Hierarchy.h"
#include "zentrak/model/ValidationPattern.h"

namespace zentrak::model {
namespace {

// Failure messages are one of these prefixes, then a space and the 1-based position of the wrong
// character.
const std::u16string kNotNumeric = u"Caracter não-numérico digitado incorretamente na posição";
const std::u16string kNumeric = u"Caracter numérico digitado incorretamente na posição";
const std::u16string kNotAlphanumeric = u"Caracter digitado incorretamente na posição";
const std::u16string kTooLong = u"Caracteres digitados acima do permitido";

// On success text is the formatted input and on failure it holds the message. The value drops any
// typed literals even on failure, as in "12.a4" giving "12a4".
struct MaskCase {
    std::u16string mask;
    std::u16string typed;
    bool success;
    std::u16string text;
    std::u16string value;
};

class MaskCheckTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskCheckTest, ChecksAndFormats) {
    const MaskCase& c = GetParam();
    const MaskCheck result = Field::checkMask(c.mask, c.typed);
    EXPECT_EQ(result.success, c.success);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(result.value, c.value);
}

// '9' rejects a non-digit, 'a' rejects a digit, and '*' rejects '-'. Short input gets no trailing
// literal, so "12" under "99-99" stays "12". Input longer than the mask fails with kTooLong, and
// an empty mask accepts only empty input.
INSTANTIATE_TEST_SUITE_P(Masks, MaskCheckTest,
                         ::testing::Values(MaskCase{u"9.9-9", u"123", true, u"1.2-3", u"123"},
                                           MaskCase{u"9.9-9", u"1.2-3", true, u"1.2-3", u"123"},
                                           MaskCase{u"999", u"12", true, u"12", u"12"},
                                           MaskCase{u"999", u"1234", false, kTooLong, u"1234"},
                                           MaskCase{u"aa?", u"AB-123", true, u"AB-123", u"AB-123"},
                                           MaskCase{u"9", u"x", false, kNotNumeric + u" 1", u"x"},
                                           MaskCase{u"a9", u"12", false, kNumeric + u" 1", u"12"},
                                           MaskCase{u"**", u"a-", false, kNotAlphanumeric + u" 2", u"a-"},
                                           // the position counts the literals that were typed
                                           MaskCase{u"99.99", u"12.a4", false, kNotNumeric + u" 4", u"12a4"},
                                           // the first wrong character is reported, not a later one
                                           MaskCase{u"999", u"1xy", false, kNotNumeric + u" 2", u"1xy"},
                                           MaskCase{u"", u"x", false, kTooLong, u"x"},
                                           MaskCase{u"", u"", true, u"", u""},
                                           MaskCase{u"99-99", u"12", true, u"12", u"12"}));

// The process locale is the "C" locale, which knows no accented letter: the check must not depend on it.
TEST(MaskLetters, AccentedLettersAreLettersWhateverTheLocale) {
    // Forces the "C" locale so that letter tests cannot lean on a locale that classifies accented
    // characters.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    EXPECT_TRUE(Field::checkMask(u"aaaa", u"ÇãÉü").success);
    EXPECT_TRUE(Field::checkMask(u"****", u"João").success);
    EXPECT_FALSE(Field::checkMask(u"9", u"é").success);
    EXPECT_FALSE(Field::checkMask(u"a", u"€").success);
}

// Two fields, each with a two-digit mask and a matching expression, shared by the hierarchy tests.
Hierarchy twoFields() {
    Hierarchy hierarchy;
    hierarchy.Fields = {Field{u"99", u"[0-9]{2}"}, Field{u"99", u"[0-9]{2}"}};
    return hierarchy;
}

TEST(HierarchyCheckTest, JoinsTheFormattedFieldsWithADash) {
    const MaskCheckResult result = Hierarchy::checkMasks(twoFields(), {u"12", u"34"});
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.text, u"12-34");
    EXPECT_EQ(result.values, (std::vector<std::u16string>{u"12", u"34"}));
}

TEST(HierarchyCheckTest, FirstFailingFieldGivesItsMessageAndNoValues) {
    // "1x" fails at position 2 in the first field. The second field's "123" would be too long, but
    // it is never reported. A failure also clears the values.
    const MaskCheckResult result = Hierarchy::checkMasks(twoFields(), {u"1x", u"123"});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.text, kNotNumeric + u" 2");
    EXPECT_TRUE(result.values.empty());
}

TEST(HierarchyCheckTest, ChecksOnlyAsManyFieldsAsTexts) {
    const MaskCheckResult result = Hierarchy::checkMasks(twoFields(), {u"12"});
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.text, u"12");
}

// Fewer values than fields is invalid. An empty value passes ".*". "345" fails because the pattern
// must cover the whole value. An empty hierarchy with no values is valid.
TEST(HierarchyCheckTest, ValidIdentityNeedsAValuePerFieldAndEveryMatch) {
    Hierarchy three = twoFields();
    three.Fields.push_back(Field{u"9", u".*"});
    EXPECT_FALSE(Hierarchy::isValidIdentity(three, {u"12", u"34"}));
    EXPECT_TRUE(Hierarchy::isValidIdentity(three, {u"12", u"34", u""}));
    EXPECT_FALSE(Hierarchy::isValidIdentity(twoFields(), {u"12", u"345"}));  // the whole value must match
    EXPECT_TRUE(Hierarchy::isValidIdentity(Hierarchy{}, {}));
}

TEST(HierarchyCheckTest, InvalidExpressionRaises) {
    Hierarchy hierarchy;
    hierarchy.Fields = {Field{u"9", u"[0-9"}};
    // A malformed expression reaches the caller as std::regex_error rather than as a plain false.
    EXPECT_THROW(Hierarchy::isValidIdentity(hierarchy, {u"1"}), std::regex_error);
}

struct PatternCase {
    std::u16string pattern;
    std::u16string value;
    bool matches;
};

class ValidationPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(ValidationPatternTest, MatchesTheWholeValue) {
    const PatternCase& c = GetParam();
    // Narrows each UTF-16 unit to char for the failure note, which is readable only for ASCII
    // patterns.
    EXPECT_EQ(Field::matchesRegex(Field{u"", c.pattern}, c.value), c.matches)
        << std::string(c.pattern.begin(), c.pattern.end());
}

// The forms the service sends: anchors, classes, counted repetition, alternatives, escapes.
INSTANTIATE_TEST_SUITE_P(
    Forms, ValidationPatternTest,
    ::testing::Values(
        PatternCase{u"^[0-9]{11}$", u"12345678909", true}, PatternCase{u"^[0-9]{11}$", u"1234567890", false},
        PatternCase{u"^[0-9]{14}$", u"12345678000195", true},
        PatternCase{u"[0-9]{2}", u"123", false},  // the whole value, without anchors too
        PatternCase{u"\\d{3}\\.\\d{3}", u"123.456", true}, PatternCase{u"\\d{3}\\.\\d{3}", u"123x456", false},
        PatternCase{u"^[A-Z]{2,3}-?\\d{1,4}$", u"AB-12", true},
        PatternCase{u"^(?:cpf|cnpj)\\/[0-9]+$", u"cnpj/1", true}, PatternCase{u"^[a-zà-ú]+$", u"joão", true},
        PatternCase{u"^.$", u"ç", true}, PatternCase{u"^\\w+\\s\\w+$", u"ab cd", true},
        PatternCase{u".*", u"", true}, PatternCase{u"^a$", u"a\n", false}));

TEST(ValidationPatternLimits, HostilePatternsAreRefusedAtOnceWithAClearReason) {
    std::u16string deep(20000, u'(');
    deep += u"a" + std::u16string(20000, u')');
    // The refused patterns are stacked quantifiers, 20000 levels of nesting, a backreference and a
    // lookahead. rfind(..., 0) == 0 checks that each message starts with the prefix.
    for (const std::u16string& pattern : {std::u16string(u"^[0-9]****-$"), std::u16string(u"^1****$"), deep,
                                          std::u16string(u"(a)\\1"), std::u16string(u"a(?=b)")}) {
        try {
            Field::matchesRegex(Field{u"", pattern}, u"12345678909");
            ADD_FAILURE() << "accepted";
        } catch (const std::regex_error& error) {
            EXPECT_EQ(std::string(error.what()).rfind("Expressão de validação inválida: ", 0), 0u)
                << error.what();
        }
    }
}

TEST(ValidationPatternLimits, NestedRepetitionRunsInLinearTime) {
    // Exponential for a backtracking matcher.
    const std::u16string value = std::u16string(5000, u'a') + u"!";
    // With 5000 'a's followed by '!', a backtracking matcher would try exponentially many splits.
    // Here each call must simply return false.
    EXPECT_FALSE(Field::matchesRegex(Field{u"", u"^(a+)+$"}, value));
    EXPECT_FALSE(Field::matchesRegex(Field{u"", u"^(a|aa)*(a|aa)*b$"}, value));
}

TEST(ValidationPatternLimits, UnpairedSurrogateInTheValueMatchesNoLetter) {
    // A lone high surrogate is matched by '.' but not by a letter class.
    EXPECT_FALSE(Field::matchesRegex(Field{u"", u"^[a-z]$"}, std::u16string(1, u'\xD800')));
    EXPECT_TRUE(Field::matchesRegex(Field{u"", u"^.$"}, std::u16string(1, u'\xD800')));
}

}  // namespace
}  // namespace zentrak::model
