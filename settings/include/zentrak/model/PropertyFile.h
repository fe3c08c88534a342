#pragma once
// Property files: lines of key "=" value, "#" starts a comment. One character per byte (codes 0 to
// 255); lines end in a carriage return and a line feed when written, a line feed alone is read too.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace zentrak::model {

struct PropertyEntry {
    std::u16string value;
    std::size_t line = 0;  // index in PropertyFile::lines
};

// One property file in memory.
struct PropertyFile {
    // Key -> value and its line, in code-unit order of the keys; case-sensitive.
    std::map<std::u16string, PropertyEntry> entries;
    // Every line of the file, trimmed, comments and empty lines included.
    std::vector<std::u16string> lines;
};

// The file at path (a UTF-8 path); an empty PropertyFile when it cannot be opened.
PropertyFile readProperties(const std::string& path);

// The key's value, or an empty text when the key has no entry.
std::u16string propertyValue(const PropertyFile& file, const std::u16string& key);

// Appends the line key + " = " + value (both trimmed) and points the key's entry at it.
void setProperty(PropertyFile& file, const std::u16string& key, const std::u16string& value);

// Takes over every entry of source, in key order: a key the target has gets the source's value and
// line in place; a new key is appended with its line.
void mergeProperties(PropertyFile& target, const PropertyFile& source);

// Replaces the file at path with the file's lines, atomically. Throws std::runtime_error (a
// std::system_error when the system refused) and leaves the old file as it was when the lines cannot
// be stored (a character above U+00FF) or the file cannot be written.
void writeProperties(const PropertyFile& file, const std::string& path);

// The text without leading and trailing blanks, tabs, line feeds, vertical tabs, form feeds and
// carriage returns.
std::u16string trimProperty(const std::u16string& text);

}  // namespace zentrak::model
