/*
 * Reads and writes key=value property files with one character per byte. Every line is kept,
 * trimmed, in lines so that the file can be written back in its own order. entries maps each key
 * to its value and to the index of its line, which lets setProperty and mergeProperties append new
 * keys and replace existing ones in place. writeProperties turns each character back into one
 * byte, ends every line with CRLF and keeps an existing file's permissions.
 */
#include "zentrak/model/PropertyFile.h"

#include <sys/stat.h>

#include <stdexcept>
#include <system_error>

#include "platform/files.h"

namespace zentrak::model {

namespace {

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

}  // namespace

std::u16string trimProperty(const std::u16string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    // A text of blanks only gives an empty result, because end stops at begin.
    return text.substr(begin, end - begin);
}

PropertyFile readProperties(const std::string& path) {
    PropertyFile file;
    const auto content = platform::readFile(path);
    // With no content there are no lines and no entries, which is how a missing file reads.
    if (!content) return file;
    // Lines as std::getline splits them: a final line feed ends the last line and starts none.
    std::u16string line;
    const auto addLine = [&file](const std::u16string& raw) {
        std::u16string text = trimProperty(raw);
        if (!text.empty() && text.front() != u'#') {
            const size_t equals = text.find(u'=');
            if (equals != std::u16string::npos) {
                // The value ends at a second "=", if there is one: "k = v = w" gives the value
                // "v", while the whole line is kept.
                const size_t next = text.find(u'=', equals + 1);
                std::u16string key = trimProperty(text.substr(0, equals));
                std::u16string value = trimProperty(text.substr(
                    equals + 1, next == std::u16string::npos ? std::u16string::npos : next - equals - 1));
                // A line without a key ("=value") gives no entry; the first line of a key wins.
                if (!key.empty() && file.entries.find(key) == file.entries.end()) {
                    file.entries.emplace(std::move(key), PropertyEntry{std::move(value), file.lines.size()});
                }
            }
        }
        // Every line is stored, comments and blank lines included, so each entry's line index is
        // its position in lines.
        file.lines.push_back(std::move(text));
    };
    for (char byte : *content) {
        if (byte == '\n') {
            addLine(line);
            line.clear();
        } else {
            // Each byte is widened without sign extension, so 0xE9 becomes U+00E9. A CR before the
            // LF stays in the line until trimProperty removes it.
            line.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
        }
    }
    // A last line without a line feed is still read; the empty piece after a final line feed adds
    // nothing.
    if (!line.empty()) addLine(line);
    return file;
}

std::u16string propertyValue(const PropertyFile& file, const std::u16string& key) {
    const auto it = file.entries.find(key);
    // An absent key and a key with an empty value both give an empty text.
    return it == file.entries.end() ? std::u16string() : it->second.value;
}

void setProperty(PropertyFile& file, const std::u16string& key, const std::u16string& value) {
    const std::u16string k = trimProperty(key);
    const std::u16string v = trimProperty(value);
    // The entry always points at the newly appended line, even when the key was already present.
    file.entries[k] = PropertyEntry{v, file.lines.size()};
    file.lines.push_back(k + u" = " + v);
}

void mergeProperties(PropertyFile& target, const PropertyFile& source) {
    // Source entries are visited in map key order, so new keys are appended sorted by key,
    // whatever order they were set in. source must have a line for each of its entries' indexes,
    // or at() throws out_of_range.
    for (const auto& [key, entry] : source.entries) {
        const std::u16string& line = source.lines.at(entry.line);
        const auto it = target.entries.find(key);
        if (it != target.entries.end()) {
            it->second.value = entry.value;
            // Only the line the entry points at takes the new text; it keeps its position, and
            // later duplicate lines of the key are left as they are.
            target.lines.at(it->second.line) = line;
        } else {
            target.entries.emplace(key, PropertyEntry{entry.value, target.lines.size()});
            target.lines.push_back(line);
        }
    }
}

void writeProperties(const PropertyFile& file, const std::string& path) {
    std::string bytes;
    for (const auto& line : file.lines) {
        for (char16_t c : line) {
            // The check runs while bytes is being built, before anything is written, so a refused
            // character leaves the file untouched.
            if (c > 0xFF)
                throw std::runtime_error("Caractere não suportado no arquivo de propriedades " + path);
            bytes.push_back(static_cast<char>(static_cast<unsigned char>(c)));
        }
        bytes += "\r\n";
    }
    // A file that exists keeps its permissions; a new one is the user's alone.
    mode_t mode = 0600;
    struct stat info {};
    // Only the permission bits of an existing regular file are kept. Anything else, such as a
    // missing path, gets 0600.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) mode = info.st_mode & 0777;
    try {
        platform::writeFileAtomically(path, bytes, mode);
    } catch (const std::system_error& error) {
        // The error code is kept and the path is added to the message.
        throw std::system_error(error.code(), "Não foi possível gravar o arquivo " + path);
    }
}

}  // namespace zentrak::model
