/*
 * Implements CryptoAPI certificate stores of two kinds. A system store is a folder with a
 * <sha1>.der file per certificate and a <sha1>.props file for its properties, changed under a
 * .lock file lock. A memory store keeps its entries in the process, numbered in the order of
 * addition. One per-process registry maps store handles and contexts to their objects under one
 * mutex. A store lives while it has open handles or holds, and contexts and the calls that take a
 * StoreHold hold it, so contexts outlive CertCloseStore.
 */
#include <dirent.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "apiguard.h"
#include "certstore_internal.h"
#include "hex.h"
#include "platform/files.h"
#include "platform/forksafe.h"
#include "platform/locations.h"
#include "platform/text.h"

namespace platform::certstore {

namespace {

// The only names CertOpenSystemStoreW accepts, matched without regard to ASCII case and used as
// folder names.
constexpr const char* kSystemStores[] = {"MY", "AddressBook", "CA", "ROOT"};
constexpr size_t kSha1HexLength = 40;

// A memory store's certificate. sequence rises with each addition and orders enumeration, and
// properties are shared by every context made from the entry.
struct MemoryEntry {
    uint64_t sequence = 0;
    std::vector<BYTE> der;
    std::string sha1;
    Properties properties;
};

struct MemoryContent {
    std::mutex mutex;
    // Starts at 1, so an enumeration that begins after sequence 0 starts at the first entry.
    uint64_t nextSequence = 1;
    std::vector<std::shared_ptr<MemoryEntry>> entries;  // in the order of addition
};

// Memory stores use only memory and system stores use only folder. dropStoreLocked deletes the
// store once handles and holds are both zero.
struct Store {
    bool system = false;
    std::string folder;                     // system store
    std::shared_ptr<MemoryContent> memory;  // memory store
    long handles = 0;                       // open handles
    long holds = 0;                         // contexts and running calls
};

// The SHA-1 names of a system store's entries in hash order, as one folder listing found them.
using Listing = std::vector<std::string>;

// Where a walk over a system store stands: the listing it walks and the entry it is at.
struct WalkPosition {
    std::shared_ptr<const Listing> listing;
    size_t index = 0;
};

// What a PCCERT_CONTEXT points at; the registry maps the address of context back to this object.
// der backs pbCertEncoded, so it must not change while the context lives.
struct Context {
    CERT_CONTEXT context{};
    // Starts at 1 for the caller who receives the context. CertDuplicateCertificateContext adds
    // one, and each free takes one away.
    long references = 1;
    std::vector<BYTE> der;
    std::string sha1;
    Store* store = nullptr;
    std::shared_ptr<MemoryEntry> entry;  // memory store: the entry whose properties it shares
    WalkPosition walk;                   // system store: set on contexts an enumeration returned
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<const void*, Store*> stores;
    // Keyed by the public addresses: a store's own pointer is its HCERTSTORE, and a context's
    // CERT_CONTEXT member is its PCCERT_CONTEXT.
    std::unordered_map<const CERT_CONTEXT*, Context*> contexts;
};

// Never destroyed: contexts may still be freed while the process exits. Stores and contexts are the
// process's own: a child made by fork() starts without any.
Registry& registry() {
    static auto* instance = new PerProcess<Registry>;
    return instance->get();
}

// Must be called with the registry mutex held. The store is deleted only when no handle, context
// or running call refers to it; otherwise it stays registered.
void dropStoreLocked(Registry& r, Store* store) {
    if (store->handles == 0 && store->holds == 0) {
        r.stores.erase(store);
        delete store;
    }
}

// Keeps a store alive for the length of a call.
class StoreHold {
public:
    // Only a store with an open handle can be held, so a closed handle is invalid even while its
    // contexts keep the store alive.
    explicit StoreHold(HCERTSTORE handle) {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = r.stores.find(handle);
        if (it != r.stores.end() && it->second->handles > 0) {
            store_ = it->second;
            ++store_->holds;
        }
    }
    // Releasing the last hold on a store whose handles are all closed deletes the store here.
    ~StoreHold() {
        if (!store_) return;
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        --store_->holds;
        dropStoreLocked(r, store_);
    }
    StoreHold(const StoreHold&) = delete;
    StoreHold& operator=(const StoreHold&) = delete;

    Store* get() const { return store_; }
    explicit operator bool() const { return store_ != nullptr; }

private:
    Store* store_ = nullptr;
};

// What a call needs of a context, copied so that the context may be freed meanwhile.
struct ContextView {
    std::vector<BYTE> der;
    std::string sha1;
    Store* store = nullptr;
    std::shared_ptr<MemoryEntry> entry;
    std::string folder;
    std::shared_ptr<MemoryContent> memory;
    bool system = false;
    WalkPosition walk;
};

// Copies under the registry lock, and the calls then work on the copy. The store pointer in the
// copy is used only for comparison.
std::optional<ContextView> viewOf(PCCERT_CONTEXT context) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.contexts.find(context);
    if (it == r.contexts.end()) return std::nullopt;
    const Context* c = it->second;
    return ContextView{c->der,           c->sha1,          c->store,         c->entry,
                       c->store->folder, c->store->memory, c->store->system, c->walk};
}

// Builds a context on the store and registers it. The context takes a hold, so the store outlives
// a close. pCertInfo stays null, so no parsed certificate fields are offered.
PCCERT_CONTEXT makeContext(Store* store, std::vector<BYTE> der, std::string sha1,
                           std::shared_ptr<MemoryEntry> entry, WalkPosition walk = {}) {
    auto context = std::make_unique<Context>();
    context->der = std::move(der);
    context->sha1 = std::move(sha1);
    context->entry = std::move(entry);
    context->walk = std::move(walk);
    context->store = store;
    context->context.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    context->context.pbCertEncoded = context->der.data();
    context->context.cbCertEncoded = static_cast<DWORD>(context->der.size());
    context->context.pCertInfo = nullptr;
    context->context.hCertStore = store;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    ++store->holds;
    Context* raw = context.release();
    r.contexts.emplace(&raw->context, raw);
    return &raw->context;
}

// Returns false for a pointer that is not registered. Dropping the last reference deletes the
// context and releases its hold, which may delete the store.
bool releaseContext(PCCERT_CONTEXT context) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.contexts.find(context);
    if (it == r.contexts.end()) return false;
    Context* c = it->second;
    if (--c->references > 0) return true;
    r.contexts.erase(it);
    Store* store = c->store;
    delete c;
    --store->holds;
    dropStoreLocked(r, store);
    return true;
}

// The store's own address becomes its handle.
Store* registerStore(std::unique_ptr<Store> store) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    Store* raw = store.release();
    r.stores.emplace(raw, raw);
    return raw;
}

// ---- system stores on disk ----

bool isEntryName(const std::string& name) {
    // An entry file name is exactly 40 lowercase hex digits plus .der, 44 characters in all.
    // Uppercase digits, other extensions and .props files do not count.
    if (name.size() != kSha1HexLength + 4 || name.compare(kSha1HexLength, 4, ".der") != 0) return false;
    return std::all_of(name.begin(), name.begin() + kSha1HexLength,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string derPath(const std::string& folder, const std::string& sha1) {
    return folder + "/" + sha1 + ".der";
}
std::string propsPath(const std::string& folder, const std::string& sha1) {
    return folder + "/" + sha1 + ".props";
}
std::string lockPath(const std::string& folder) {
    return folder + "/.lock";
}

// The SHA-1 names of the entries, sorted; none when the store has no folder yet. A folder that cannot
// be read raises std::system_error.
Listing listEntries(const std::string& folder) {
    Listing names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        if (errno == ENOENT) return names;
        throw std::system_error(errno, std::generic_category(), "cannot read the store " + folder);
    }
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (isEntryName(name)) names.push_back(name.substr(0, kSha1HexLength));
    }
    ::closedir(dir);
    // Sorting gives the hash order that enumeration relies on, since readdir returns names in no
    // set order.
    std::sort(names.begin(), names.end());
    return names;
}

// An entry's certificate; nothing when it is gone or is not the certificate its name says.
std::optional<std::vector<BYTE>> readEntry(const std::string& folder, const std::string& sha1) {
    const auto content = readFile(derPath(folder, sha1));
    if (!content) return std::nullopt;
    std::vector<BYTE> der(content->begin(), content->end());
    // Checking the hash against the name keeps a file whose content was replaced or cut short from
    // appearing under the wrong SHA-1.
    if (!isCertificate(der) || sha1Hex(der) != sha1) return std::nullopt;
    return der;
}

// Checks the content, not just the presence of the file, so a damaged entry counts as missing.
bool entryExists(const std::string& folder, const std::string& sha1) {
    return readEntry(folder, sha1).has_value();
}

Properties readProperties(const std::string& folder, const std::string& sha1) {
    const auto content = readFile(propsPath(folder, sha1));
    // A missing .props file means no properties.
    return content ? parseProperties(*content) : Properties{};
}

void removeFile(const std::string& path) {
    // Removing a file that is already gone is not an error.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw std::system_error(errno, std::generic_category(), "cannot remove " + path);
    }
}

void writeProperties(const std::string& folder, const std::string& sha1, const Properties& properties) {
    // No properties means no .props file, so the folder holds one only when there is something to
    // keep.
    if (properties.empty()) {
        removeFile(propsPath(folder, sha1));
    } else {
        writeFileAtomically(propsPath(folder, sha1), serializeProperties(properties));
    }
}

// Views the bytes as characters without copying, and the vector must outlive the view.
std::string_view asText(const std::vector<BYTE>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// ---- property text ----

std::string escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Reverses escape: backslash-n and backslash-r become breaks, a backslash before any other
// character yields that character, and a lone backslash at the end is kept.
std::string unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Accepts only plain decimal digits, at most 10 of them, with values up to 0xFFFFFFFF. Example:
// 4294967295 passes, 4294967296 has 10 digits but is too large, and -1 or +5 fail the digit test.
// The digit limit keeps std::stoull within range.
std::optional<DWORD> parseNumber(const std::string& text) {
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const unsigned long long value = std::stoull(text);
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<DWORD>(value);
}

// Folds only ASCII letters, which is enough for the fixed store names. Example: u"my" equals "MY".
bool equalsIgnoringCase(std::u16string_view a, const char* b) {
    const size_t length = std::strlen(b);
    if (a.size() != length) return false;
    for (size_t i = 0; i < length; ++i) {
        char16_t c = a[i];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        char d = b[i];
        if (d >= 'a' && d <= 'z') d = static_cast<char>(d - 'a' + 'A');
        if (c != static_cast<char16_t>(d)) return false;
    }
    return true;
}

// Each pair of hex digits becomes one byte, so a 40-digit name gives 20 bytes.
std::vector<BYTE> sha1Bytes(const std::string& hex) {
    std::vector<BYTE> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Stops at the first zero or after maxCharacters, whichever comes first, so a buffer without a
// terminating zero is not read past.
std::u16string textUpToZero(const WCHAR* text, size_t maxCharacters) {
    size_t length = 0;
    while (length < maxCharacters && text[length] != 0) ++length;
    return std::u16string(text, length);
}

// Applies change to the properties of the context's entry, where they live.
BOOL changeProperties(PCCERT_CONTEXT context, const std::function<void(Properties&)>& change) {
    const auto view = viewOf(context);
    if (!view) return fail(ERROR_INVALID_PARAMETER, FALSE);
    if (view->system) {
        // The file lock makes read, change and write one step. The entry must still exist, since
        // it may have been deleted after the context was made.
        FileLock lock(lockPath(view->folder));
        if (!entryExists(view->folder, view->sha1)) return fail(CRYPT_E_NOT_FOUND, FALSE);
        Properties properties = readProperties(view->folder, view->sha1);
        change(properties);
        writeProperties(view->folder, view->sha1, properties);
        return TRUE;
    }
    // A memory entry is shared by every context made from it, so they all see the change.
    std::lock_guard<std::mutex> lock(view->memory->mutex);
    change(view->entry->properties);
    return TRUE;
}

}  // namespace

// Writes the friendly name as one line and the key record as five lines, leaving out whatever is
// absent. Text values are escaped UTF-8 and numbers are decimal.
std::string serializeProperties(const Properties& properties) {
    std::string text;
    if (properties.friendlyName)
        text += "friendly-name=" + escape(utf16ToUtf8(*properties.friendlyName)) + "\n";
    if (properties.keyProv) {
        const KeyProvRecord& record = *properties.keyProv;
        text += "key-container=" + escape(utf16ToUtf8(record.container)) + "\n";
        text += "key-provider=" + escape(utf16ToUtf8(record.provider)) + "\n";
        text += "key-provider-type=" + std::to_string(record.provType) + "\n";
        text += "key-flags=" + std::to_string(record.flags) + "\n";
        text += "key-spec=" + std::to_string(record.keySpec) + "\n";
    }
    return text;
}

// Reads lines back leniently: empty lines, lines starting with #, lines without = and unknown keys
// are skipped, and a later line replaces an earlier one with the same key. Any key field creates
// the record, and fields not given keep the values KeyProvRecord starts with.
Properties parseProperties(std::string_view text) {
    Properties properties;
    KeyProvRecord record;
    bool hasRecord = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
        const std::string key(line.substr(0, equals));
        const std::string value = unescape(line.substr(equals + 1));
        try {
            if (key == "friendly-name") {
                properties.friendlyName = utf8ToUtf16(value);
            } else if (key == "key-container") {
                record.container = utf8ToUtf16(value);
                hasRecord = true;
            } else if (key == "key-provider") {
                record.provider = utf8ToUtf16(value);
                hasRecord = true;
            } else if (key == "key-provider-type" || key == "key-flags" || key == "key-spec") {
                const auto number = parseNumber(value);
                // A malformed number drops only its own field, and the rest of the record stays.
                if (!number) continue;
                (key == "key-provider-type" ? record.provType
                 : key == "key-flags"       ? record.flags
                                            : record.keySpec) = *number;
                hasRecord = true;
            }
        } catch (const std::range_error&) {
            // a line that is not UTF-8 is left out
        }
    }
    if (hasRecord) properties.keyProv = record;
    return properties;
}

// Every system store is a subfolder of the certificate stores location, named after the store.
std::string systemStoreFolder(const std::string& storeName) {
    return locationPath(Location::CertStores) + "/" + storeName;
}

std::string sha1Hex(const std::vector<BYTE>& der) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Gives an empty string if hashing fails, which matches no entry name.
    if (EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
    return lowerHex(digest, length);
}

bool isCertificate(const std::vector<BYTE>& der) {
    // The size cap keeps the length within the long that d2i_X509 takes.
    if (der.empty() || der.size() > 0x7FFFFFFF) return false;
    const unsigned char* p = der.data();
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!certificate) return false;
    X509_free(certificate);
    // Bytes left after the certificate make the input invalid.
    return p == der.data() + der.size();
}

// Entries that are missing or fail the hash check are skipped rather than failing the whole list.
std::vector<std::vector<BYTE>> systemStoreCertificates(const std::string& storeName) {
    const std::string folder = systemStoreFolder(storeName);
    std::vector<std::vector<BYTE>> certificates;
    for (const auto& sha1 : listEntries(folder)) {
        if (auto der = readEntry(folder, sha1)) certificates.push_back(std::move(*der));
    }
    return certificates;
}

// Created with one open handle, which the caller must close.
HCERTSTORE newMemoryStore() {
    auto store = std::make_unique<Store>();
    store->memory = std::make_shared<MemoryContent>();
    store->handles = 1;
    return registerStore(std::move(store));
}

// Accepts only CERT_STORE_ADD_NEWER and CERT_STORE_ADD_ALWAYS. With NEWER, an existing certificate
// with the same SHA-1 fails with CRYPT_E_EXISTS; with ALWAYS it is overwritten, properties
// included.
BOOL addCertificate(HCERTSTORE handle, const std::vector<BYTE>& der, const Properties& properties,
                    DWORD disposition, PCCERT_CONTEXT* added) {
    if (added) *added = nullptr;
    if (disposition != CERT_STORE_ADD_NEWER && disposition != CERT_STORE_ADD_ALWAYS) {
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    // The hold keeps the store alive for the call even if its last handle is closed meanwhile.
    const StoreHold hold(handle);
    if (!hold) return fail(ERROR_INVALID_HANDLE, FALSE);
    Store* store = hold.get();
    const std::string sha1 = sha1Hex(der);
    if (store->system) {
        {
            FileLock lock(lockPath(store->folder));
            if (disposition == CERT_STORE_ADD_NEWER && entryExists(store->folder, sha1)) {
                return fail(CRYPT_E_EXISTS, FALSE);
            }
            // Properties first: whoever sees the certificate sees its properties.
            writeProperties(store->folder, sha1, properties);
            writeFileAtomically(derPath(store->folder, sha1), asText(der));
        }
        // The context is made after the file lock is released. It has no memory entry, so its
        // properties are read from disk when asked for.
        if (added) *added = makeContext(store, der, sha1, nullptr);
        return TRUE;
    }
    std::shared_ptr<MemoryEntry> entry;
    {
        std::lock_guard<std::mutex> lock(store->memory->mutex);
        auto& entries = store->memory->entries;
        const auto existing =
            std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e->sha1 == sha1; });
        if (existing != entries.end()) {
            if (disposition == CERT_STORE_ADD_NEWER) return fail(CRYPT_E_EXISTS, FALSE);
            // Replacing removes the old entry, so the new one gets a fresh sequence and moves to
            // the end of enumeration order. Contexts of the old entry keep that entry but no
            // longer see the store's changes.
            entries.erase(existing);
        }
        entry = std::make_shared<MemoryEntry>();
        entry->sequence = store->memory->nextSequence++;
        entry->der = der;
        entry->sha1 = sha1;
        entry->properties = properties;
        entries.push_back(entry);
    }
    if (added) *added = makeContext(store, der, sha1, entry);
    return TRUE;
}

// Returns a copy: read from disk each time for a system store, taken under the mutex for a memory
// store. An unknown context sets ERROR_INVALID_PARAMETER and returns nothing.
std::optional<Properties> propertiesOf(PCCERT_CONTEXT context) {
    const auto view = viewOf(context);
    if (!view) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    if (view->system) return readProperties(view->folder, view->sha1);
    std::lock_guard<std::mutex> lock(view->memory->mutex);
    return view->entry->properties;
}

}  // namespace platform::certstore

using namespace platform;
using namespace platform::certstore;

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol) {
    return guarded<HCERTSTORE>(nullptr, [&]() -> HCERTSTORE {
        if (hProv != 0 || !szSubsystemProtocol) return fail<HCERTSTORE>(ERROR_INVALID_PARAMETER, nullptr);
        const std::u16string name = wideText(szSubsystemProtocol);
        const char* canonical = nullptr;
        // Takes the fixed spelling of the matched name, so root and ROOT open the same folder.
        for (const char* candidate : kSystemStores) {
            if (equalsIgnoringCase(name, candidate)) canonical = candidate;
        }
        if (!canonical) return fail<HCERTSTORE>(ERROR_FILE_NOT_FOUND, nullptr);
        auto store = std::make_unique<Store>();
        store->system = true;
        store->folder = systemStoreFolder(canonical);
        store->handles = 1;
        // The folder is created owner-only when the store is opened, so an empty store still has a
        // folder to hold its lock file.
        makeFolders(store->folder, 0700);
        return registerStore(std::move(store));
    });
}

// A null handle is accepted and does nothing. Closing gives up one handle only; contexts still
// hold the store, which is deleted when the last of them is freed.
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
    if (!hCertStore) return TRUE;
    if (dwFlags != 0) return fail(ERROR_INVALID_PARAMETER, FALSE);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.stores.find(hCertStore);
    if (it == r.stores.end() || it->second->handles == 0) return fail(ERROR_INVALID_HANDLE, FALSE);
    --it->second->handles;
    dropStoreLocked(r, it->second);
    return TRUE;
}

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded) {
    return guarded<PCCERT_CONTEXT>(nullptr, [&]() -> PCCERT_CONTEXT {
        if (!(dwCertEncodingType & X509_ASN_ENCODING) || !pbCertEncoded) {
            return fail<PCCERT_CONTEXT>(ERROR_INVALID_PARAMETER, nullptr);
        }
        const std::vector<BYTE> der(pbCertEncoded, pbCertEncoded + cbCertEncoded);
        if (!isCertificate(der)) return fail<PCCERT_CONTEXT>(CRYPT_E_ASN1_BADTAG, nullptr);
        // The context lives in a memory store of its own, which goes with it.
        HCERTSTORE store = newMemoryStore();
        PCCERT_CONTEXT context = nullptr;
        const BOOL added = addCertificate(store, der, {}, CERT_STORE_ADD_ALWAYS, &context);
        // After the close, the context's hold is the only thing keeping the store, so freeing the
        // context deletes the store.
        CertCloseStore(store, 0);
        return added ? context : nullptr;
    });
}

// Returns the same pointer with one more reference, and each copy needs its own free.
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (!pCertContext) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.contexts.find(pCertContext);
    if (it == r.contexts.end()) return fail<PCCERT_CONTEXT>(ERROR_INVALID_PARAMETER, nullptr);
    ++it->second->references;
    return pCertContext;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    // Freeing null succeeds, and an unknown pointer fails with ERROR_INVALID_PARAMETER.
    if (!pCertContext) return TRUE;
    return releaseContext(pCertContext) ? TRUE : fail(ERROR_INVALID_PARAMETER, FALSE);
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD /*dwCertEncodingType*/,
                                          DWORD dwFindFlags, DWORD dwFindType, const void* pvFindPara,
                                          PCCERT_CONTEXT pPrevCertContext) {
    return guarded<PCCERT_CONTEXT>(nullptr, [&]() -> PCCERT_CONTEXT {
        const bool afterPrevious = pPrevCertContext != nullptr;
        // The previous context is freed first, even when the call then fails.
        if (pPrevCertContext) releaseContext(pPrevCertContext);
        if (dwFindType != CERT_FIND_SHA1_HASH) return fail<PCCERT_CONTEXT>(ERROR_NOT_SUPPORTED, nullptr);
        if (dwFindFlags != 0 || !pvFindPara) return fail<PCCERT_CONTEXT>(ERROR_INVALID_PARAMETER, nullptr);
        const StoreHold hold(hCertStore);
        if (!hold) return fail<PCCERT_CONTEXT>(ERROR_INVALID_HANDLE, nullptr);
        const auto* blob = static_cast<const CRYPT_HASH_BLOB*>(pvFindPara);
        // A SHA-1 matches at most one certificate, so a search that continues after a match finds
        // nothing. A hash that is not 20 bytes matches nothing either.
        if (afterPrevious || blob->cbData != 20 || !blob->pbData)
            return fail<PCCERT_CONTEXT>(CRYPT_E_NOT_FOUND, nullptr);
        // Lowercase hex is how entries are named and stored.
        const std::string sha1 = platform::lowerHex(blob->pbData, blob->cbData);
        Store* store = hold.get();
        if (store->system) {
            auto der = readEntry(store->folder, sha1);
            if (!der) return fail<PCCERT_CONTEXT>(CRYPT_E_NOT_FOUND, nullptr);
            return makeContext(store, std::move(*der), sha1, nullptr);
        }
        std::shared_ptr<MemoryEntry> entry;
        {
            std::lock_guard<std::mutex> lock(store->memory->mutex);
            for (const auto& candidate : store->memory->entries) {
                // At most one entry has a given SHA-1, because addCertificate removes or refuses
                // duplicates.
                if (candidate->sha1 == sha1) entry = candidate;
            }
        }
        if (!entry) return fail<PCCERT_CONTEXT>(CRYPT_E_NOT_FOUND, nullptr);
        return makeContext(store, entry->der, sha1, entry);
    });
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevContext) {
    return guarded<PCCERT_CONTEXT>(nullptr, [&]() -> PCCERT_CONTEXT {
        std::optional<ContextView> previous;
        if (pPrevContext) {
            previous = viewOf(pPrevContext);
            // The previous context is freed before the checks, so it is gone even when the call
            // fails; the copy keeps what the walk needs.
            releaseContext(pPrevContext);
            if (!previous || previous->store != hCertStore)
                return fail<PCCERT_CONTEXT>(ERROR_INVALID_PARAMETER, nullptr);
        }
        const StoreHold hold(hCertStore);
        if (!hold) return fail<PCCERT_CONTEXT>(ERROR_INVALID_HANDLE, nullptr);
        Store* store = hold.get();
        if (store->system) {
            // A walk lists the folder once and goes through that listing in hash order. Entries
            // deleted meanwhile are skipped; entries added meanwhile are not part of this walk.
            WalkPosition walk = previous ? previous->walk : WalkPosition{};
            if (walk.listing) {
                // Continues in the listing the previous context came from.
                ++walk.index;
            } else {
                // A new walk, or one that resumes after a context no walk returned.
                walk.listing = std::make_shared<const Listing>(listEntries(store->folder));
                const Listing& names = *walk.listing;
                // upper_bound places the walk just past the previous SHA-1 in the fresh listing.
                // Example: in a listing of 1a…, 5c…, 9f… with previous 5c…, the index becomes 2. A
                // previous SHA-1 that is no longer listed still lands on the next larger name.
                walk.index =
                    previous
                        ? static_cast<size_t>(std::upper_bound(names.begin(), names.end(), previous->sha1) -
                                              names.begin())
                        : 0;
            }
            for (; walk.index < walk.listing->size(); ++walk.index) {
                const std::string& sha1 = (*walk.listing)[walk.index];
                // Each returned context remembers the walk, so the next call goes on from this
                // index in the same listing.
                if (auto der = readEntry(store->folder, sha1))
                    return makeContext(store, std::move(*der), sha1, nullptr, walk);
            }
            return fail<PCCERT_CONTEXT>(CRYPT_E_NOT_FOUND, nullptr);
        }
        std::shared_ptr<MemoryEntry> next;
        {
            // Entries are kept in addition order with rising sequence numbers, so the first entry
            // above the previous one's sequence is the next. A previous entry deleted meanwhile
            // still has its sequence, so the walk goes on past the gap.
            const uint64_t after = previous ? previous->entry->sequence : 0;
            std::lock_guard<std::mutex> lock(store->memory->mutex);
            for (const auto& candidate : store->memory->entries) {
                if (candidate->sequence > after) {
                    next = candidate;
                    break;
                }
            }
        }
        if (!next) return fail<PCCERT_CONTEXT>(CRYPT_E_NOT_FOUND, nullptr);
        return makeContext(store, next->der, next->sha1, next);
    });
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!pCertContext) return fail(ERROR_INVALID_PARAMETER, FALSE);
        const auto view = viewOf(pCertContext);
        if (!view) return fail(ERROR_INVALID_PARAMETER, FALSE);
        // The context is freed in every case.
        struct Release {
            PCCERT_CONTEXT context;
            ~Release() { releaseContext(context); }
        } release{pCertContext};
        if (view->system) {
            // The certificate file goes first, so once it is gone the entry no longer appears,
            // even if removing the properties then fails.
            FileLock lock(lockPath(view->folder));
            removeFile(derPath(view->folder, view->sha1));
            removeFile(propsPath(view->folder, view->sha1));
            return TRUE;
        }
        std::lock_guard<std::mutex> lock(view->memory->mutex);
        auto& entries = view->memory->entries;
        // Only the store loses the entry; contexts made from it keep it through their shared
        // pointer.
        entries.erase(std::remove(entries.begin(), entries.end(), view->entry), entries.end());
        return TRUE;
    });
}

// Adds the certificate with no properties, once it has been checked to be one whole DER
// certificate.
BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                      const BYTE* pbCertEncoded, DWORD cbCertEncoded, DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppCertContext) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (ppCertContext) *ppCertContext = nullptr;
        if (!(dwCertEncodingType & X509_ASN_ENCODING) || !pbCertEncoded)
            return fail(ERROR_INVALID_PARAMETER, FALSE);
        const std::vector<BYTE> der(pbCertEncoded, pbCertEncoded + cbCertEncoded);
        if (!isCertificate(der)) return fail(CRYPT_E_ASN1_BADTAG, FALSE);
        return addCertificate(hCertStore, der, {}, dwAddDisposition, ppCertContext);
    });
}

// Copies the certificate and its current properties from a context of any store, system or memory,
// into the target store.
BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext,
                                      DWORD dwAddDisposition, PCCERT_CONTEXT* ppStoreContext) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (ppStoreContext) *ppStoreContext = nullptr;
        const auto view = pCertContext ? viewOf(pCertContext) : std::nullopt;
        if (!view) return fail(ERROR_INVALID_PARAMETER, FALSE);
        const auto properties = propertiesOf(pCertContext);
        if (!properties) return FALSE;
        return addCertificate(hCertStore, view->der, *properties, dwAddDisposition, ppStoreContext);
    });
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData,
                                       DWORD* pcbData) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!pCertContext || !pcbData) return fail(ERROR_INVALID_PARAMETER, FALSE);
        const auto view = viewOf(pCertContext);
        if (!view) return fail(ERROR_INVALID_PARAMETER, FALSE);
        std::vector<BYTE> value;
        if (dwPropId == CERT_SHA1_HASH_PROP_ID) {
            // The hash is rebuilt from the hex name as 20 bytes.
            value = sha1Bytes(view->sha1);
        } else if (dwPropId == CERT_FRIENDLY_NAME_PROP_ID || dwPropId == CERT_KEY_PROV_INFO_PROP_ID) {
            const auto properties = propertiesOf(pCertContext);
            if (!properties) return FALSE;
            if (dwPropId == CERT_FRIENDLY_NAME_PROP_ID) {
                if (!properties->friendlyName) return fail(CRYPT_E_NOT_FOUND, FALSE);
                const std::u16string& name = *properties->friendlyName;
                // The name is returned with its terminating zero, so a 5-character name needs 12
                // bytes.
                value.resize((name.size() + 1) * sizeof(WCHAR));
                std::memcpy(value.data(), name.c_str(), value.size());
            } else {
                if (!properties->keyProv) return fail(CRYPT_E_NOT_FOUND, FALSE);
                const KeyProvRecord& record = *properties->keyProv;
                const size_t containerBytes = (record.container.size() + 1) * sizeof(WCHAR);
                const size_t providerBytes = (record.provider.size() + 1) * sizeof(WCHAR);
                // The record and both strings go in one buffer. Example: container ab and provider
                // xyz need sizeof(CRYPT_KEY_PROV_INFO) + 6 + 8 bytes.
                const size_t size = sizeof(CRYPT_KEY_PROV_INFO) + containerBytes + providerBytes;
                // A null pvData only asks for the size and succeeds. A buffer that is too short
                // fails with ERROR_MORE_DATA and reports the size needed.
                if (!pvData || *pcbData < size) {
                    *pcbData = static_cast<DWORD>(size);
                    return pvData ? fail(ERROR_MORE_DATA, FALSE) : TRUE;
                }
                // The texts follow the record inside the caller's buffer.
                auto* base = static_cast<BYTE*>(pvData);
                auto* info = static_cast<CRYPT_KEY_PROV_INFO*>(pvData);
                auto* container = reinterpret_cast<WCHAR*>(base + sizeof(CRYPT_KEY_PROV_INFO));
                auto* provider =
                    reinterpret_cast<WCHAR*>(base + sizeof(CRYPT_KEY_PROV_INFO) + containerBytes);
                std::memcpy(container, record.container.c_str(), containerBytes);
                std::memcpy(provider, record.provider.c_str(), providerBytes);
                *info = CRYPT_KEY_PROV_INFO{container, provider, record.provType, record.flags,
                                            0,         nullptr,  record.keySpec};
                *pcbData = static_cast<DWORD>(size);
                return TRUE;
            }
        } else {
            // Only the SHA-1 hash, friendly name and key provider properties are known.
            return fail(CRYPT_E_NOT_FOUND, FALSE);
        }
        if (!pvData || *pcbData < value.size()) {
            *pcbData = static_cast<DWORD>(value.size());
            return pvData ? fail(ERROR_MORE_DATA, FALSE) : TRUE;
        }
        std::memcpy(pvData, value.data(), value.size());
        *pcbData = static_cast<DWORD>(value.size());
        return TRUE;
    });
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                       const void* pvData) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!pCertContext || dwFlags != 0) return fail(ERROR_INVALID_PARAMETER, FALSE);
        if (dwPropId == CERT_FRIENDLY_NAME_PROP_ID) {
            // A null pvData clears the name.
            std::optional<std::u16string> name;
            if (pvData) {
                const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvData);
                if (blob->cbData % sizeof(WCHAR) != 0 || (blob->cbData > 0 && !blob->pbData)) {
                    return fail(ERROR_INVALID_PARAMETER, FALSE);
                }
                std::u16string text(blob->cbData / sizeof(WCHAR), u'\0');
                if (!text.empty()) std::memcpy(text.data(), blob->pbData, blob->cbData);
                // The text is cut at the first zero, so a name with or without a terminating zero
                // is stored the same.
                name = textUpToZero(text.c_str(), text.size());
                utf16ToUtf8(*name);  // must be valid UTF-16 to be stored
            }
            return changeProperties(pCertContext,
                                    [&](Properties& properties) { properties.friendlyName = name; });
        }
        if (dwPropId == CERT_KEY_PROV_INFO_PROP_ID) {
            // A null pvData clears the key record.
            std::optional<KeyProvRecord> record;
            if (pvData) {
                const auto* info = static_cast<const CRYPT_KEY_PROV_INFO*>(pvData);
                // Provider parameters cannot be stored, so a record that has any is refused.
                if (info->cProvParam != 0) return fail(ERROR_NOT_SUPPORTED, FALSE);
                record = KeyProvRecord{wideText(info->pwszContainerName), wideText(info->pwszProvName),
                                       info->dwProvType, info->dwFlags, info->dwKeySpec};
                utf16ToUtf8(record->container);
                utf16ToUtf8(record->provider);
            }
            return changeProperties(pCertContext,
                                    [&](Properties& properties) { properties.keyProv = record; });
        }
        return fail(ERROR_NOT_SUPPORTED, FALSE);
    });
}
