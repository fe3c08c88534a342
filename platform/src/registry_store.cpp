/*
 * Keeps the machine registry as an in-memory tree of keys and values, and turns it into a
 * line-based text file in folder() and back. Keys own their subkeys through unique_ptr. Both
 * values and subkeys are looked up by their ASCII-folded name, while the spelling first given is
 * kept for output. serialize walks the tree depth-first and writes one section per key with one
 * line per value; parse rebuilds the tree from such text and rejects anything not in that form.
 * modify ties these together: it takes the file lock, reads the current file, lets the caller
 * change the tree, and writes the result back atomically only when something changed.
 */
#include "registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/files.h"
#include "platform/locations.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/winerror.h"

namespace platform::registry {

namespace {

// The exact first line of every file serialize writes; parse refuses text whose first line differs
// from it once a trailing CR is dropped.
constexpr std::string_view kSignature = "; Zentrak registry hive, format 1";
// Appended to folder(), so the hive file and its lock file sit side by side in that one folder.
constexpr const char* kHiveFile = "/hive.reg";
constexpr const char* kLockFile = "/hive.lock";

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Encodes one code point in one to four bytes, chosen by range. quote passes only non-surrogate
// units or a combined pair, so the four-byte branch never sees more than 0x10FFFF.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A quoted text: UTF-8, with \\, \" and \uXXXX (one UTF-16 unit) for control characters and lone
// surrogates, so any UTF-16 text comes back unchanged.
std::string quote(std::u16string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'"' || c == u'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            appendUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (c < 0x20 || c == 0x7F || isHighSurrogate(c) || isLowSurrogate(c)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        } else {
            appendUtf8(out, c);
        }
    }
    return out + "\"";
}

// Returns the value 0 to 15 of a hex digit in either case, or -1 so that callers can reject the
// line.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted text at text[pos] and moves pos past it.
bool unquote(std::string_view text, size_t& pos, std::u16string& result) {
    // Fails unless pos sits on an opening quote. On a later failure, pos and result are left
    // part-way.
    if (pos >= text.size() || text[pos] != '"') return false;
    ++pos;
    result.clear();
    std::string pending;
    auto flush = [&]() {
        result += platform::utf8ToUtf16(pending);
        pending.clear();
    };
    try {
        while (pos < text.size()) {
            const char c = text[pos++];
            if (c == '"') {
                flush();
                return true;
            }
            if (c != '\\') {
                pending += c;
                continue;
            }
            if (pos >= text.size()) return false;
            const char e = text[pos++];
            if (e == '"' || e == '\\') {
                pending += e;
            } else if (e == 'u' && pos + 4 <= text.size()) {
                unsigned unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const int d = hexDigit(text[pos++]);
                    if (d < 0) return false;
                    unit = unit * 16 + static_cast<unsigned>(d);
                }
                flush();
                result += static_cast<char16_t>(unit);
            } else {
                return false;
            }
        }
    } catch (const std::range_error&) {
        return false;
    }
    // The input ended before the closing quote.
    return false;
}

// Pairs bytes little-endian, so 41 00 gives u'A'; an odd last byte is dropped.
std::u16string fromWideBytes(std::string_view bytes) {
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return text;
}

// Accepts a non-empty name with no control character, DEL or backslash, and with surrogates only
// in well-formed pairs. The backslash is the separator that splitPath and section headers split
// on.
bool validName(std::u16string_view name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c < 0x20 || c == 0x7F || c == u'\\') return false;
        if (isHighSurrogate(c)) {
            if (i + 1 >= name.size() || !isLowSurrogate(name[i + 1])) return false;
            ++i;
        } else if (isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

// A REG_SZ that is one text with exactly one terminating null.
bool plainText(const std::string& data, std::u16string& text) {
    // Needs an even, non-zero byte count. For example, 41 00 00 00 gives the text "A". Data with a
    // null inside, or without the final null, fails here and valueLine writes it in hex instead.
    if (data.size() < 2 || data.size() % 2 != 0) return false;
    text = fromWideBytes(data);
    if (text.back() != 0) return false;
    text.pop_back();
    return text.find(char16_t(0)) == std::u16string::npos;
}

// A REG_MULTI_SZ that is non-empty texts, each with its null, and a final null.
bool plainTextList(const std::string& data, std::vector<std::u16string>& texts) {
    // For example, A\0B\0\0 splits into "A" and "B". The loop stops before the final null, and the
    // check after it makes sure the data ended exactly there. Data of a single null gives an empty
    // list.
    if (data.size() < 2 || data.size() % 2 != 0) return false;
    const std::u16string all = fromWideBytes(data);
    if (all.back() != 0) return false;
    texts.clear();
    size_t start = 0;
    while (start + 1 < all.size()) {
        const size_t end = all.find(char16_t(0), start);
        // An empty item would read as the end of the list, so data holding one cannot be written
        // as multi_sz.
        if (end == start) return false;
        texts.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return start + 1 == all.size();
}

// Picks the most readable form the data allows and otherwise falls back to hex, so a value of any
// type gets a line that parseValue reads back to the same type and bytes.
std::string valueLine(const Value& value) {
    std::string line = quote(value.name) + "=";
    std::u16string text;
    std::vector<std::u16string> texts;
    if (value.type == REG_DWORD && value.data.size() == 4) {
        uint32_t number = 0;
        // The bytes are little-endian: 78 56 34 12 gives 0x12345678, which is written as
        // dword:12345678.
        for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(value.data[i]);
        char digits[16];
        std::snprintf(digits, sizeof digits, "dword:%08x", number);
        return line + digits;
    }
    if (value.type == REG_SZ && plainText(value.data, text)) return line + "sz:" + quote(text);
    if (value.type == REG_MULTI_SZ && plainTextList(value.data, texts)) {
        line += "multi_sz:";
        for (size_t i = 0; i < texts.size(); ++i) line += (i ? "," : "") + quote(texts[i]);
        return line;
    }
    // Other types, and data the forms above cannot hold, are written with a decimal type and
    // comma-separated bytes. For example, type 3 with bytes 0a ff becomes hex(3):0a,ff.
    line += "hex(" + std::to_string(value.type) + "):";
    char byte[4];
    for (size_t i = 0; i < value.data.size(); ++i) {
        std::snprintf(byte, sizeof byte, i ? ",%02x" : "%02x", static_cast<unsigned char>(value.data[i]));
        line += byte;
    }
    return line;
}

// The root gets a section, headed [], only when it holds values. Every other key gets a section
// even when it is empty, so empty keys are kept. Subkeys come in map order, that is by folded
// name, and their paths join names with backslashes, such as [Software\Vendor].
void serializeKey(const Key& key, const std::string& path, bool isRoot, std::string& out) {
    if (!isRoot || !key.values.empty()) {
        out += "\n[" + path + "]\n";
        for (const auto& entry : key.values) out += valueLine(entry.second) + "\n";
    }
    for (const auto& entry : key.subkeys) {
        const std::string name = platform::utf16ToUtf8(entry.second->name);
        serializeKey(*entry.second, isRoot ? name : path + "\\" + name, false, out);
    }
}

// Reads one line of the form "name"= into key. The part after '=' must be exactly one of dword,
// sz, multi_sz or hex, with nothing left over. A name that appears twice keeps the data of its
// last line.
bool parseValue(std::string_view line, Key& key) {
    size_t pos = 0;
    std::u16string name;
    if (!unquote(line, pos, name) || pos >= line.size() || line[pos] != '=') return false;
    const std::string_view rest = line.substr(pos + 1);
    auto startsWith = [&](std::string_view prefix) { return rest.substr(0, prefix.size()) == prefix; };
    if (startsWith("dword:")) {
        const std::string_view digits = rest.substr(6);
        // Exactly eight hex digits, the width that valueLine writes.
        if (digits.size() != 8) return false;
        uint32_t number = 0;
        for (char c : digits) {
            const int d = hexDigit(c);
            if (d < 0) return false;
            number = number * 16 + static_cast<uint32_t>(d);
        }
        std::string data(4, '\0');
        // Stores the number back little-endian, the inverse of valueLine.
        for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
        key.setValue(std::move(name), REG_DWORD, std::move(data));
        return true;
    }
    if (startsWith("sz:")) {
        size_t at = 3;
        std::u16string text;
        if (!unquote(rest, at, text) || at != rest.size()) return false;
        key.setValue(std::move(name), REG_SZ, wideBytes(text));
        return true;
    }
    if (startsWith("multi_sz:")) {
        size_t at = 9;
        std::u16string all;
        // Items are quoted, non-empty and separated by commas, and a trailing comma is rejected.
        // An empty list, with nothing after multi_sz:, stores just the two terminating null bytes.
        while (at < rest.size()) {
            std::u16string text;
            if (!unquote(rest, at, text) || text.empty()) return false;
            all += text;
            all += char16_t(0);
            if (at < rest.size() && rest[at++] != ',') return false;
            if (at == rest.size() && rest.back() == ',') return false;
        }
        key.setValue(std::move(name), REG_MULTI_SZ, wideBytes(all));
        return true;
    }
    if (startsWith("hex(")) {
        const size_t close = rest.find("):");
        // close <= 4 means there are no digits between the parentheses. The type is decimal and
        // must fit in a DWORD.
        if (close == std::string_view::npos || close <= 4) return false;
        unsigned long type = 0;
        for (char c : rest.substr(4, close - 4)) {
            if (c < '0' || c > '9') return false;
            type = type * 10 + static_cast<unsigned long>(c - '0');
            if (type > 0xFFFFFFFFul) return false;
        }
        std::string data;
        const std::string_view bytes = rest.substr(close + 2);
        // Each byte takes three characters "xx," except the last, which takes two. "0a,ff" (five
        // characters) reads at 0 and 3, while "0a," fails the trailing-comma check because 0 + 2
        // equals its size minus one. Empty data after ): gives an empty value.
        for (size_t i = 0; i < bytes.size(); i += 3) {
            if (i + 2 > bytes.size()) return false;
            const int high = hexDigit(bytes[i]);
            const int low = hexDigit(bytes[i + 1]);
            if (high < 0 || low < 0) return false;
            if (i + 2 < bytes.size() && bytes[i + 2] != ',') return false;
            if (i + 2 == bytes.size() - 1) return false;  // a trailing comma
            data += static_cast<char>(high * 16 + low);
        }
        key.setValue(std::move(name), static_cast<DWORD>(type), std::move(data));
        return true;
    }
    return false;
}

// Maps the errno inside a system_error to a Win32 code. ERROR_CANTWRITE is used when the mapping
// yields ERROR_SUCCESS, so a failure is never reported as success.
LONG statusOf(const std::system_error& error) {
    const DWORD code = platform::errnoToWin32(error.code().value());
    return static_cast<LONG>(code == ERROR_SUCCESS ? ERROR_CANTWRITE : code);
}

}  // namespace

// Uppercases only ASCII a to z, so "abc" and "ABC" share a map key while all other characters
// compare exactly.
std::u16string fold(std::u16string_view text) {
    std::u16string folded(text);
    for (auto& c : folded) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return folded;
}

Key* Key::subkey(std::u16string_view name) const {
    const auto it = subkeys.find(fold(name));
    return it == subkeys.end() ? nullptr : it->second.get();
}

const Value* Key::value(std::u16string_view name) const {
    const auto it = values.find(fold(name));
    return it == values.end() ? nullptr : &it->second;
}

// try_emplace adds an entry only for a new folded name, and the spelling stored then is kept.
// Setting "Path" after "PATH" changes the type and data, but the value is still written as PATH.
void Key::setValue(std::u16string name, DWORD type, std::string data) {
    const auto [it, added] = values.try_emplace(fold(name));
    Value& value = it->second;
    if (added) value.name = std::move(name);
    value.type = type;
    value.data = std::move(data);
}

// An empty path gives the root. The const_cast lets a const Hive hand out a mutable Key*, as
// Key::subkey does.
Key* Hive::find(const Path& path) const {
    Key* key = const_cast<Key*>(&root);
    for (const auto& name : path) {
        key = key->subkey(name);
        if (!key) return nullptr;
    }
    return key;
}

// Inserts each missing key under the name as given. created is overwritten at each step, so it
// reflects only the last name. An empty path returns the root with created false.
Key* Hive::create(const Path& path, bool& created) {
    Key* key = &root;
    created = false;
    for (const auto& name : path) {
        auto& slot = key->subkeys[fold(name)];
        created = !slot;
        if (!slot) {
            slot = std::make_unique<Key>();
            slot->name = name;
        }
        key = slot.get();
    }
    return key;
}

// The root cannot be removed. Erasing the unique_ptr frees the whole subtree below the key.
bool Hive::remove(const Path& path) {
    if (path.empty()) return false;
    Key* parent = find(Path(path.begin(), path.end() - 1));
    return parent && parent->subkeys.erase(fold(path.back())) == 1;
}

LONG splitPath(std::u16string_view text, Path& path) {
    path.clear();
    if (text.empty()) return ERROR_SUCCESS;
    if (text.back() == u'\\') text.remove_suffix(1);
    size_t start = 0;
    while (true) {
        const size_t end = text.find(u'\\', start);
        const std::u16string_view name =
            text.substr(start, end == std::u16string_view::npos ? end : end - start);
        if (name.empty()) return ERROR_BAD_PATHNAME;
        if (!validName(name)) return ERROR_INVALID_PARAMETER;
        path.emplace_back(name);
        if (end == std::u16string_view::npos) return ERROR_SUCCESS;
        start = end + 1;
    }
}

std::string serialize(const Hive& hive) {
    std::string out(kSignature);
    out += "\n";
    serializeKey(hive.root, "", true, out);
    return out;
}

// Starts from an empty root, so on false the hive holds only what was read before the bad line.
// Lines may end in LF or CRLF. A repeated section header reopens the same key through create, and
// a value line needs a section before it. Empty text returns false because the signature line was
// never seen.
bool parse(std::string_view text, Hive& hive) {
    hive.root = Key{};
    Key* current = nullptr;
    bool first = true;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            if (line != kSignature) return false;
            first = false;
            continue;
        }
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return false;
            Path path;
            try {
                const std::u16string inner = platform::utf8ToUtf16(line.substr(1, line.size() - 2));
                // A trailing backslash, which splitPath allows, is refused here because serialize
                // never writes one. [] gives an empty path and selects the root.
                if (splitPath(inner, path) != ERROR_SUCCESS || (inner.size() && inner.back() == u'\\'))
                    return false;
            } catch (const std::range_error&) {
                return false;
            }
            bool created = false;
            current = hive.create(path, created);
            continue;
        }
        if (!current || !parseValue(line, *current)) return false;
    }
    return !first;
}

std::string folder() {
    return platform::locationPath(Location::MachineRegistry);
}

// Walks up from the folder to its first existing part, which must be a directory the effective IDs
// can write and search. For example, for /a/b/c with only /a present, c and b give ENOENT and /a
// decides. Any other stat error, a relative path with no slash left, or an existing non-directory
// gives false.
bool writable() {
    std::string path = folder();
    while (!path.empty()) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            return S_ISDIR(info.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
        }
        if (errno != ENOENT) return false;
        const auto slash = path.find_last_of('/');
        if (slash == std::string::npos) return false;
        path = slash == 0 ? "/" : path.substr(0, slash);
        if (path == "/") return ::faccessat(AT_FDCWD, "/", W_OK | X_OK, AT_EACCESS) == 0;
    }
    return false;
}

// When readFile yields nothing, stat tells a missing file, or a missing folder on the way to it,
// from one that exists but cannot be read. Only the missing case gives an empty tree.
LONG read(Hive& hive) {
    const std::string path = folder() + kHiveFile;
    const auto content = platform::readFile(path);
    if (!content) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            hive.root = Key{};
            return ERROR_SUCCESS;
        }
        return ERROR_CANTREAD;
    }
    return parse(*content, hive) ? ERROR_SUCCESS : ERROR_BADDB;
}

// makeFolders runs first so that the lock file can be created inside the folder. The FileLock
// lives until return, so read, change and write all happen while it is held. A change that fails
// or reports no change leaves the file untouched. Exceptions from folder creation, locking or
// writing become Win32 codes.
LONG modify(const std::function<LONG(Hive& hive, bool& changed)>& change) {
    const std::string where = folder();
    try {
        platform::makeFolders(where, 0755);
        platform::FileLock lock(where + kLockFile);
        Hive hive;
        if (const LONG status = read(hive); status != ERROR_SUCCESS) return status;
        bool changed = false;
        if (const LONG status = change(hive, changed); status != ERROR_SUCCESS || !changed) return status;
        platform::writeFileAtomically(where + kHiveFile, serialize(hive), 0644);
        return ERROR_SUCCESS;
    } catch (const std::system_error& error) {
        return statusOf(error);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// The reserve counts two bytes per unit plus the terminator, so "A" gives 41 00 00 00.
std::string wideBytes(std::u16string_view text) {
    std::string bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    bytes += '\0';
    bytes += '\0';
    return bytes;
}

}  // namespace platform::registry
