/*
 * Checks writeCanonicalJson through a helper that parses a JSON text and returns the written
 * bytes. The written form joins the leaf values of objects in byte order of member names, without
 * the names themselves. true writes the member's name, while false, null and empty containers
 * write nothing. Numbers are written as integers. Top-level arrays, arrays of scalars and numbers
 * outside the int64 range throw Json::LogicError.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "ModelTestSupport.h"
#include "zentrak/model/CanonicalJson.h"

using zentrak::model::writeCanonicalJson;
using zentrak::model::test::parseJson;

namespace {

std::string canonical(const std::string& json) {
    std::ostringstream out;
    writeCanonicalJson(out, parseJson(json));
    return out.str();
}

TEST(CanonicalJson, Examples) {
    // Sorted by name, "a" (5) comes before "b" ("x"), giving "5x". In the second case the sorted
    // members "x" (""), "y" ("ab") and "z" (true) give "", then "ab", then the name "z".
    EXPECT_EQ(canonical(R"({"b": "x", "a": 5})"), "5x");
    EXPECT_EQ(canonical(R"({"z": true, "y": "ab", "x": ""})"), "abz");
    // An array of objects is allowed inside an object. "algorithm" sorts before "hashArray", and
    // the inner object writes "hash" before "id", giving "SHA256QUJD0".
    EXPECT_EQ(canonical(R"({"hashArray": [{"id": 0, "hash": "QUJD"}], "algorithm": "SHA256"})"),
              "SHA256QUJD0");
}

TEST(CanonicalJson, BooleansNullsAndNumbers) {
    EXPECT_EQ(canonical(R"({"a": "1", "flag": false, "z": "2"})"), "12");
    EXPECT_EQ(canonical(R"({"a": "1", "flag": true, "z": "2"})"), "1flag2");
    EXPECT_EQ(canonical(R"({"a": null, "b": {"c": null}, "d": [null, {}]})"), "");
    // The order is k, m, n. Both int64 limits are written exactly, and -2.7 is written as "-2",
    // cut toward zero.
    EXPECT_EQ(canonical(R"({"n": -2.7, "m": 9223372036854775807, "k": -9223372036854775808})"),
              "-9223372036854775808"
              "9223372036854775807"
              "-2");
    EXPECT_EQ(canonical("null"), "");
}

TEST(CanonicalJson, OrderIsByNameBytesAndNamesDoNotCount) {
    EXPECT_EQ(canonical(R"({"b": "2", "a": "1"})"), canonical(R"({"a": "1", "b": "2"})"));
    EXPECT_EQ(canonical(R"({"x": "1", "y": "2"})"), canonical(R"({"p": "1", "q": "2"})"));
    // Upper case before lower case, a multi-byte UTF-8 name after both; a prefix first.
    EXPECT_EQ(canonical(R"({"é": "3", "a": "2", "B": "1", "ab": "4"})"), "1243");
}

TEST(CanonicalJson, ValuesThatCannotBeWrittenRaise) {
    std::ostringstream out;
    EXPECT_THROW(writeCanonicalJson(out, parseJson(R"(["a"])")), Json::LogicError);
    EXPECT_THROW(writeCanonicalJson(out, parseJson(R"({"list": [1]})")), Json::LogicError);
    // The first value is the largest uint64 and the second is a double. Both are outside int64, so
    // the writer throws instead of writing them.
    EXPECT_THROW(writeCanonicalJson(out, parseJson(R"({"big": 18446744073709551615})")), Json::LogicError);
    EXPECT_THROW(writeCanonicalJson(out, parseJson(R"({"big": 1e30})")), Json::LogicError);
}

}  // namespace
