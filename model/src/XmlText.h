#pragma once
// Wide texts in and out of the identity file's XML. The document is kept as UTF-8; texts are
// converted at the boundary the way the XML library converts in its wide-character mode: bytes that
// are not UTF-8 and unpaired surrogates are dropped rather than failing the whole file.
#include <optional>
#include <pugixml.hpp>
#include <string>

namespace zentrak::model::xml {

std::u16string wide(const char* utf8);
std::string narrow(const std::u16string& text);

// The text of the named child element; empty when absent.
std::u16string childText(const pugi::xml_node& parent, const char* name);
// The named attribute; empty when absent.
std::u16string attributeText(const pugi::xml_node& element, const char* name);

// Appends <name>text</name>, written "<name></name>" also when the text is empty.
void appendText(pugi::xml_node parent, const char* name, const std::u16string& text);
void appendAttribute(pugi::xml_node element, const char* name, const std::u16string& text);

// Loads a file's contents as the XML library's load_file loads the file; no contents (the file could
// not be read) is a file not found. Files are read with platform::readFile, close-on-exec, which the
// library's own opening is not.
pugi::xml_parse_result load(pugi::xml_document& document, const std::optional<std::string>& contents);

// The document in the identity file's written form: declaration, tab indentation, LF, UTF-8.
std::string serialize(const pugi::xml_document& document);

}  // namespace zentrak::model::xml
