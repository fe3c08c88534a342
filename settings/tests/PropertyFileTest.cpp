/*
 * Tests reading, changing, merging and writing property files on disk. The tests cover how lines
 * are split, trimmed and kept, which lines give entries, the one-byte-per-character encoding and
 * the refusal of wider characters. They also cover in-place merging, error reporting with the old
 * file left intact, and which permissions a written file gets.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "platform/files.h"
#include "zentrak/model/PropertyFile.h"
#include "zentrak/testing/TempRoot.h"

using zentrak::model::PropertyFile;
using zentrak::model::propertyValue;
using zentrak::model::readProperties;
using zentrak::testing::TempRoot;
using zentrak::testing::writeTextFile;

namespace {

std::string fileText(const std::string& path) {
    // An absent file gives "<missing>", which no test expects, so a missing file makes the
    // comparison fail visibly.
    return platform::readFile(path).value_or("<missing>");
}

}  // namespace

TEST(PropertyFile, ReadsKeysValuesAndKeepsEveryLineTrimmed) {
    TempRoot root;
    const std::string path = root / "a.properties";
    writeTextFile(path,
                  "  # indented comment\n"
                  "\n"
                  "k = v = w\n"
                  "no equals sign here\n"
                  "\tspaced.key   =  spaced value \t\n"
                  "dup=first\n"
                  "dup=second\n"
                  "empty=\n"
                  "=no key\n"
                  "last=no line feed");
    const PropertyFile file = readProperties(path);
    // Every line is kept with its outer blanks trimmed; the blanks around "=" inside a line stay.
    EXPECT_EQ(file.lines,
              (std::vector<std::u16string>{u"# indented comment", u"", u"k = v = w", u"no equals sign here",
                                           u"spaced.key   =  spaced value", u"dup=first", u"dup=second",
                                           u"empty=", u"=no key", u"last=no line feed"}));
    EXPECT_EQ(propertyValue(file, u"k"), u"v");  // text after a second "=" is not part of the value
    EXPECT_EQ(propertyValue(file, u"spaced.key"), u"spaced value");
    EXPECT_EQ(propertyValue(file, u"dup"), u"first");
    // The first "dup" line is the sixth line, counting from zero: comment, blank, k, no equals,
    // spaced.key, dup.
    EXPECT_EQ(file.entries.at(u"dup").line, 5u);
    EXPECT_EQ(propertyValue(file, u"last"), u"no line feed");
    EXPECT_TRUE(file.entries.count(u"empty"));
    // The five keys are k, spaced.key, dup, empty and last; "empty" counts even though its value
    // is empty.
    EXPECT_EQ(file.entries.size(), 5u);         // comments, blank lines, "no equals" and "=no key" give none
    EXPECT_EQ(propertyValue(file, u"K"), u"");  // keys are case-sensitive

    writeProperties(file, path);
    // Written back, every line ends with CRLF, including the last line, which had no line feed.
    EXPECT_EQ(fileText(path),
              "# indented comment\r\n\r\nk = v = w\r\nno equals sign here\r\nspaced.key   =  spaced value\r\n"
              "dup=first\r\ndup=second\r\nempty=\r\n=no key\r\nlast=no line feed\r\n");
}

TEST(PropertyFile, LineFeedAloneReadsTheSameAsCrLfAndIsWrittenBackCrLf) {
    TempRoot root;
    writeTextFile(root / "lf", "# c\na=1\nb = 2\n");
    writeTextFile(root / "crlf", "# c\r\na=1\r\nb = 2\r\n");
    const PropertyFile lf = readProperties(root / "lf");
    const PropertyFile crlf = readProperties(root / "crlf");
    // The CRs are removed by trimming, so both files give the same lines.
    EXPECT_EQ(lf.lines, crlf.lines);
    // Three lines, not four: the final line feed ends the last line and starts no new one.
    EXPECT_EQ(lf.lines.size(), 3u);
    EXPECT_EQ(propertyValue(lf, u"b"), propertyValue(crlf, u"b"));
    writeProperties(lf, root / "lf");
    EXPECT_EQ(fileText(root / "lf"), "# c\r\na=1\r\nb = 2\r\n");
}

TEST(PropertyFile, OneCharacterPerByte) {
    TempRoot root;
    writeTextFile(root / "latin", "user=Jos\xE9\n");  // a Windows-1252 / Latin-1 byte
    PropertyFile file = readProperties(root / "latin");
    // The byte 0xE9 is read as U+00E9, so it compares equal to the é in a UTF-16 literal.
    EXPECT_EQ(propertyValue(file, u"user"), u"José");
    writeProperties(file, root / "latin");
    EXPECT_EQ(fileText(root / "latin"), "user=Jos\xE9\r\n");

    // A character that has no byte is refused, and the file stays as it was.
    setProperty(file, u"price", u"10 €");
    // The euro sign is above 0xFF, so the write throws before anything reaches the file.
    EXPECT_THROW(writeProperties(file, root / "latin"), std::runtime_error);
    EXPECT_EQ(fileText(root / "latin"), "user=Jos\xE9\r\n");
}

TEST(PropertyFile, MissingFileIsEmpty) {
    TempRoot root;
    const PropertyFile file = readProperties(root / "missing.properties");
    EXPECT_TRUE(file.entries.empty());
    EXPECT_TRUE(file.lines.empty());
}

TEST(PropertyFile, SetPropertyTrimsAndAppends) {
    PropertyFile file;
    // Key and value are trimmed before the line is built as key, " = " and value.
    setProperty(file, u" a ", u" 1 ");
    setProperty(file, u"b", u"");
    // With an empty value the line keeps the trailing space of " = ".
    EXPECT_EQ(file.lines, (std::vector<std::u16string>{u"a = 1", u"b = "}));
    EXPECT_EQ(propertyValue(file, u"a"), u"1");
    EXPECT_EQ(file.entries.at(u"b").line, 1u);
}

TEST(PropertyFile, MergeReplacesInPlaceAndAppendsNewKeysInKeyOrder) {
    PropertyFile source;
    // The keys are set in reverse order on purpose, to show that merging follows key order rather
    // than the order they were set in.
    setProperty(source, u"b", u"2");
    setProperty(source, u"a", u"1");

    PropertyFile empty;
    mergeProperties(empty, source);
    // An empty target takes the new keys sorted, "a" before "b", and the entries' line indexes
    // follow.
    EXPECT_EQ(empty.lines, (std::vector<std::u16string>{u"a = 1", u"b = 2"}));
    EXPECT_EQ(empty.entries.at(u"b").line, 1u);

    TempRoot root;
    writeTextFile(root / "t", "# keep\nb=old\nother=x\nb=later\n");
    PropertyFile target = readProperties(root / "t");
    mergeProperties(target, source);
    EXPECT_EQ(target.lines,
              (std::vector<std::u16string>{u"# keep", u"b = 2", u"other=x", u"b=later", u"a = 1"}));
    EXPECT_EQ(propertyValue(target, u"b"), u"2");
    EXPECT_EQ(propertyValue(target, u"a"), u"1");
}

TEST(PropertyFile, AFailedWriteIsReportedAndLeavesTheOldFile) {
    TempRoot root;
    PropertyFile file;
    setProperty(file, u"a", u"1");
    // A missing parent folder makes the write fail with system_error.
    EXPECT_THROW(writeProperties(file, root / "no/such/folder/a.properties"), std::system_error);

    // The target is a folder: nothing can replace it.
    ASSERT_EQ(::mkdir((root / "folder").c_str(), 0700), 0);
    EXPECT_THROW(writeProperties(file, root / "folder"), std::system_error);
    // Neither failed write leaves a file behind below the root.
    EXPECT_TRUE(zentrak::testing::filesBelow(root.path()).empty());
}

TEST(PropertyFile, WritingKeepsTheFilePermissionsAndNewFilesAreTheUsers) {
    TempRoot root;
    PropertyFile file;
    setProperty(file, u"a", u"1");
    writeProperties(file, root / "new");
    struct stat info {};
    ASSERT_EQ(::stat((root / "new").c_str(), &info), 0);
    // A file that did not exist is created for its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    writeTextFile(root / "shared", "a=0\n");
    ASSERT_EQ(::chmod((root / "shared").c_str(), 0644), 0);
    writeProperties(file, root / "shared");
    ASSERT_EQ(::stat((root / "shared").c_str(), &info), 0);
    // The existing file keeps its 0644 mode, while its whole content is replaced by the new lines.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(fileText(root / "shared"), "a = 1\r\n");
}
