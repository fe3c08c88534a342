#pragma once
// The machine registry's tree in memory and on disk (shared by the registry and the CNG registration
// stand-ins). Not a public header of the layer.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

namespace platform::registry {

struct Value {
    std::u16string name;
    DWORD type = 0;
    std::string data;  // the bytes as stored
};

struct Key {
    std::u16string name;
    std::map<std::u16string, Value> values;                  // by folded name
    std::map<std::u16string, std::unique_ptr<Key>> subkeys;  // by folded name

    Key* subkey(std::u16string_view name) const;
    const Value* value(std::u16string_view name) const;
    void setValue(std::u16string name, DWORD type, std::string data);
};

using Path = std::vector<std::u16string>;

// Names compare without regard to ASCII case.
std::u16string fold(std::u16string_view text);

class Hive {
public:
    Key root;

    Key* find(const Path& path) const;
    // Creates the missing keys of the path; created tells whether the last one was new.
    Key* create(const Path& path, bool& created);
    // Removes the key at path (not the root) with everything below it; false when it is missing.
    bool remove(const Path& path);
};

// Splits a subkey text at its backslashes (one trailing backslash allowed). ERROR_BAD_PATHNAME for a
// leading backslash or an empty name, ERROR_INVALID_PARAMETER for a control character.
LONG splitPath(std::u16string_view text, Path& path);

// The file form (platform/README.md). parse gives false for a file that is not in that form.
std::string serialize(const Hive& hive);
bool parse(std::string_view text, Hive& hive);

// The folder of the tree, its file and lock.
std::string folder();

// Whether this process may change the tree (write access to its folder, or to the nearest existing
// folder above it while it does not exist yet).
bool writable();

// Reads the tree as it is now: ERROR_SUCCESS (an empty tree when there is no file yet), ERROR_BADDB for a
// damaged file, ERROR_CANTREAD when it cannot be read.
LONG read(Hive& hive);

// Changes the tree under the file lock: reads it, runs change, and writes it back atomically when change
// returned ERROR_SUCCESS and set changed. Returns change's status or the error of reading, locking or
// writing (ERROR_ACCESS_DENIED without rights).
LONG modify(const std::function<LONG(Hive& hive, bool& changed)>& change);

// UTF-16 little-endian bytes of a text, with a terminating null.
std::string wideBytes(std::u16string_view text);

}  // namespace platform::registry
