/*
 * Implements a WinINet-style HTTP client on top of Transfer. InternetOpenW makes a session,
 * InternetConnectW a connection below it and HttpOpenRequestW a request below that.
 * HttpSendRequestW then gathers the request, connection, session and inherited options into one
 * TransferRequest. Every handle is a shared_ptr kept in a per-process map under its raw pointer,
 * which is the HINTERNET handed out, and each child holds its parent, so closing a parent handle
 * leaves the object alive for its children. HttpQueryInfoW and InternetReadFile work only after a
 * send has produced an answer.
 */
#include "platform/wininet.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/forksafe.h"
#include "platform/lasterror.h"
#include "platform/text.h"
#include "platform/winerror.h"
#include "wininet_transfer.h"

namespace platform::wininet {

namespace {

// An unset field means the value is taken from the handle above; inherited walks that chain.
struct Options {
    std::optional<DWORD> connectTimeout;
    std::optional<DWORD> sendTimeout;
    std::optional<DWORD> receiveTimeout;
    std::optional<std::u16string> proxyUser;
    std::optional<std::u16string> proxyPassword;
};

enum class Kind { Session, Connection, Request };

// kind lets lookupAs check the type before its static cast. parent is a strong reference, so a
// request keeps its connection and session alive.
struct Handle {
    explicit Handle(Kind k, std::shared_ptr<Handle> p = nullptr) : kind(k), parent(std::move(p)) {}
    virtual ~Handle() = default;
    Kind kind;
    std::shared_ptr<Handle> parent;
    Options options;
};

struct Session : Handle {
    Session() : Handle(Kind::Session) {}
    std::string agent;
    ProxyKind proxyKind = ProxyKind::Environment;
    std::string proxy;
    std::string bypass;
};

struct Connection : Handle {
    explicit Connection(std::shared_ptr<Handle> session) : Handle(Kind::Connection, std::move(session)) {}
    std::string host;
    INTERNET_PORT port = 0;
};

struct Request : Handle {
    explicit Request(std::shared_ptr<Handle> connection) : Handle(Kind::Request, std::move(connection)) {}
    std::string verb;
    std::string target;
    bool http10 = false;
    bool secure = false;
    bool followRedirects = true;
    std::vector<std::string> fixedHeaders;  // Accept, Referer
    // Holds the state of the exchange after HttpSendRequestW, which the query and read functions
    // use.
    Transfer transfer;
};

// Handles are the process's own: a child made by fork() starts without any.
struct Registry {
    std::mutex mutex;
    std::unordered_map<void*, std::shared_ptr<Handle>> handles;
};

Registry& registry() {
    // Allocated once and never deleted, so no destructor of the registry runs at process exit.
    static auto* instance = new PerProcess<Registry>;
    return instance->get();
}

// The object's address is the handle value and stays unique while the map holds it. The map owns
// the reference until InternetCloseHandle.
HINTERNET publish(std::shared_ptr<Handle> handle) {
    void* key = handle.get();
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.handles.emplace(key, std::move(handle));
    return key;
}

// Returns a copy of the shared_ptr, so the object stays alive for the whole call even if another
// thread closes the handle meanwhile.
std::shared_ptr<Handle> lookup(HINTERNET handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.handles.find(handle);
    return it == r.handles.end() ? nullptr : it->second;
}

template <typename T>
std::shared_ptr<T> lookupAs(HINTERNET handle, Kind kind) {
    auto found = lookup(handle);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (found->kind != kind) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(found);
}

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Options may be set on a session or connection while a request below it is sent.
ForkSafeMutex optionsMutex;

// The option as set on the handle or the nearest handle above it.
template <typename T>
std::optional<T> inherited(const Handle& handle, std::optional<T> Options::*field) {
    std::lock_guard<ForkSafeMutex> lock(optionsMutex);
    for (const Handle* h = &handle; h; h = h->parent.get()) {
        if (h->options.*field) return h->options.*field;
    }
    return std::nullopt;
}

// A null pointer gives an empty string. An unpaired surrogate makes utf16ToUtf8 throw range_error,
// which the API functions turn into ERROR_INVALID_PARAMETER.
std::string narrow(LPCWSTR text) {
    return utf16ToUtf8(wideText(text));
}

// A host libcurl would read as something else (user info, a path, a port) is no host name.
bool plausibleHost(const std::string& host) {
    // ':' is allowed for IPv6 literals, which HttpSendRequestW puts in brackets. Characters such
    // as '@', '/' and '?' are refused.
    if (host.empty()) return false;
    return std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return c >= 0x80 || std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == ':';
    });
}

// The object name as it goes on the request line: "/" first, bytes outside the URL alphabet escaped.
std::string requestTarget(const std::string& object) {
    // For example, "a b" gives "/a%20b" and "/x?y=1" stays as it is. '%' is not escaped, so
    // escapes already in the name pass through unchanged.
    static const char hex[] = "0123456789ABCDEF";
    std::string target = (object.empty() || object[0] != '/') ? "/" : "";
    for (unsigned char c : object) {
        if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}#", c)) {
            target += '%';
            target += hex[c >> 4];
            target += hex[c & 0xF];
        } else {
            target += static_cast<char>(c);
        }
    }
    return target;
}

// Splits on CRLF, skips empty lines and appends each line to lines as UTF-8; the test start <=
// size also reads a last line with no CRLF. A line without a colon, starting with one, or holding
// a lone CR or LF fails the whole block, but lines before it are already appended.
bool parseHeaderBlock(const std::u16string& block, std::vector<std::string>& lines) {
    size_t start = 0;
    while (start <= block.size()) {
        size_t end = block.find(u"\r\n", start);
        if (end == std::u16string::npos) end = block.size();
        const std::u16string line = block.substr(start, end - start);
        start = end + 2;
        if (line.empty()) continue;
        const auto colon = line.find(u':');
        if (colon == 0 || colon == std::u16string::npos ||
            line.find_first_of(u"\r\n") != std::u16string::npos) {
            return false;
        }
        lines.push_back(utf16ToUtf8(line));
    }
    return true;
}

// A response value that is not valid UTF-8 is widened byte by byte instead of failing the query.
std::u16string headerText(const std::string& value) {
    try {
        return utf8ToUtf16(value);
    } catch (const std::range_error&) {
        return std::u16string(value.begin(), value.end());  // Latin-1
    }
}

// Maps the supported query levels to header names. HttpQueryInfoW fails with
// ERROR_HTTP_INVALID_QUERY_REQUEST on any level not handled before this.
const char* headerName(DWORD level) {
    switch (level) {
        case HTTP_QUERY_CONTENT_TYPE:
            return "Content-Type";
        case HTTP_QUERY_CONTENT_LENGTH:
            return "Content-Length";
        case HTTP_QUERY_LAST_MODIFIED:
            return "Last-Modified";
        case HTTP_QUERY_LOCATION:
            return "Location";
        case HTTP_QUERY_CACHE_CONTROL:
            return "Cache-Control";
        default:
            return nullptr;
    }
}

}  // namespace

}  // namespace platform::wininet

using namespace platform::wininet;

// Only flags of 0 are accepted. PRECONFIG takes the proxy from the environment, DIRECT uses no
// proxy, and PROXY needs a non-empty proxy name.
HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags) {
    try {
        if (flags != 0) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return nullptr;
        }
        auto session = std::make_shared<Session>();
        session->agent = narrow(agent);
        switch (accessType) {
            case INTERNET_OPEN_TYPE_PRECONFIG:
                session->proxyKind = ProxyKind::Environment;
                break;
            case INTERNET_OPEN_TYPE_DIRECT:
                session->proxyKind = ProxyKind::None;
                break;
            case INTERNET_OPEN_TYPE_PROXY:
                session->proxyKind = ProxyKind::Named;
                session->proxy = narrow(proxy);
                if (session->proxy.empty()) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return nullptr;
                }
                session->bypass = narrow(proxyBypass);
                // Bypass entries may be separated by ';' or spaces, and both become commas, so
                // "a;b" gives "a,b".
                std::replace(session->bypass.begin(), session->bypass.end(), ';', ',');
                std::replace(session->bypass.begin(), session->bypass.end(), ' ', ',');
                break;
            default:
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
        }
        return publish(std::move(session));
    } catch (const std::range_error&) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return nullptr;
}

// Only the HTTP service without a user name or password is supported. A port of 0 is kept and
// resolved to 80 or 443 at send time, once the request's secure flag is known.
HINTERNET InternetConnectW(HINTERNET sessionHandle, LPCWSTR serverName, INTERNET_PORT serverPort,
                           LPCWSTR userName, LPCWSTR password, DWORD service, DWORD /*flags*/,
                           DWORD_PTR /*context*/) {
    try {
        auto session = lookupAs<Session>(sessionHandle, Kind::Session);
        if (!session) return nullptr;
        if (!serverName) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (service != INTERNET_SERVICE_HTTP || platform::wideLength(userName) != 0 ||
            platform::wideLength(password) != 0) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return nullptr;
        }
        auto connection = std::make_shared<Connection>(session);
        connection->host = narrow(serverName);
        connection->port = serverPort;
        return publish(std::move(connection));
    } catch (const std::range_error&) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return nullptr;
}

// Works on a handle of any kind. A value set here is found by inherited for that handle and every
// handle below it.
BOOL InternetSetOptionW(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength) {
    try {
        auto target = lookup(handle);
        if (!target) return fail(ERROR_INVALID_HANDLE);
        switch (option) {
            case INTERNET_OPTION_CONNECT_TIMEOUT:
            case INTERNET_OPTION_SEND_TIMEOUT:
            case INTERNET_OPTION_RECEIVE_TIMEOUT: {
                if (!buffer) return fail(ERROR_INVALID_PARAMETER);
                // A timeout is a DWORD of exactly four bytes, and memcpy reads it without assuming
                // the buffer is aligned.
                if (bufferLength != sizeof(DWORD)) return fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
                DWORD value;
                std::memcpy(&value, buffer, sizeof value);
                std::lock_guard<platform::ForkSafeMutex> lock(optionsMutex);
                auto& field = option == INTERNET_OPTION_CONNECT_TIMEOUT ? target->options.connectTimeout
                              : option == INTERNET_OPTION_SEND_TIMEOUT  ? target->options.sendTimeout
                                                                        : target->options.receiveTimeout;
                field = value;
                return TRUE;
            }
            case INTERNET_OPTION_PROXY_USERNAME:
            case INTERNET_OPTION_PROXY_PASSWORD: {
                if (!buffer) return fail(ERROR_INVALID_PARAMETER);
                const auto* text = static_cast<const WCHAR*>(buffer);
                // Here bufferLength counts WCHARs, and 0 means the text is null-terminated.
                // Anything from the first null on is dropped.
                const size_t length = bufferLength != 0 ? bufferLength : platform::wideLength(text);
                std::u16string value(text, length);
                value.erase(std::find(value.begin(), value.end(), u'\0'), value.end());
                std::lock_guard<platform::ForkSafeMutex> lock(optionsMutex);
                (option == INTERNET_OPTION_PROXY_USERNAME ? target->options.proxyUser
                                                          : target->options.proxyPassword) = std::move(value);
                return TRUE;
            }
            default:
                return fail(ERROR_INTERNET_INVALID_OPTION);
        }
    } catch (const std::bad_alloc&) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

HINTERNET HttpOpenRequestW(HINTERNET connectionHandle, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version,
                           LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR /*context*/) {
    try {
        auto connection = lookupAs<Connection>(connectionHandle, Kind::Connection);
        if (!connection) return nullptr;
        auto request = std::make_shared<Request>(connection);
        // An empty verb means GET. Whitespace in the verb is refused because the verb goes onto
        // the request line.
        request->verb = platform::wideLength(verb) ? narrow(verb) : "GET";
        if (request->verb.find_first_of(" \t\r\n") != std::string::npos) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        request->target = requestTarget(narrow(objectName));
        const std::string httpVersion = narrow(version);
        // Only HTTP/1.1, HTTP/1.0 or an empty version is accepted, and only HTTP/1.0 sets http10.
        if (!httpVersion.empty() && httpVersion != "HTTP/1.1" && httpVersion != "HTTP/1.0") {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        request->http10 = httpVersion == "HTTP/1.0";
        request->secure = (flags & INTERNET_FLAG_SECURE) != 0;
        request->followRedirects = (flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
        std::string accept;
        for (LPCWSTR* type = acceptTypes; type && *type; ++type) {
            const std::string text = narrow(*type);
            if (text.empty() || text.find_first_of("\r\n") != std::string::npos) continue;
            accept += (accept.empty() ? "" : ", ") + text;
        }
        if (!accept.empty()) request->fixedHeaders.push_back("Accept: " + accept);
        const std::string referer = narrow(referrer);
        if (!referer.empty() && referer.find_first_of("\r\n") == std::string::npos) {
            request->fixedHeaders.push_back("Referer: " + referer);
        }
        return publish(std::move(request));
    } catch (const std::range_error&) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return nullptr;
}

BOOL HttpSendRequestW(HINTERNET requestHandle, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength) {
    try {
        auto request = lookupAs<Request>(requestHandle, Kind::Request);
        if (!request) return FALSE;
        if (optionalLength != 0 && !optional) return fail(ERROR_INVALID_PARAMETER);
        // These casts hold because a request is only ever made below a Connection, and a
        // connection only below a Session.
        const auto& connection = static_cast<const Connection&>(*request->parent);
        const auto& session = static_cast<const Session&>(*connection.parent);

        TransferRequest transfer;
        const INTERNET_PORT port = connection.port != 0 ? connection.port
                                   : request->secure    ? INTERNET_DEFAULT_HTTPS_PORT
                                                        : INTERNET_DEFAULT_HTTP_PORT;
        if (!plausibleHost(connection.host)) return fail(ERROR_INTERNET_NAME_NOT_RESOLVED);
        const bool literalV6 = connection.host.find(':') != std::string::npos;
        transfer.url = std::string(request->secure ? "https://" : "http://") + (literalV6 ? "[" : "") +
                       connection.host + (literalV6 ? "]" : "") + ":" + std::to_string(port) +
                       request->target;
        transfer.secure = request->secure;
        transfer.verb = request->verb;
        transfer.http10 = request->http10;
        transfer.userAgent = session.agent;
        transfer.followRedirects = request->followRedirects;
        transfer.proxyKind = session.proxyKind;
        transfer.proxy = session.proxy;
        transfer.bypass = session.bypass;
        transfer.headerLines = request->fixedHeaders;
        if (headers) {
            // A length of (DWORD)-1 means the block is null-terminated; any other length counts
            // WCHARs.
            const std::u16string block = headersLength == static_cast<DWORD>(-1)
                                             ? platform::wideText(headers)
                                             : std::u16string(headers, headersLength);
            if (!parseHeaderBlock(block, transfer.headerLines)) return fail(ERROR_HTTP_INVALID_HEADER);
        }
        if (optionalLength) transfer.body.assign(static_cast<const char*>(optional), optionalLength);
        // Unset proxy credentials become empty strings, and unset timeouts become 60000 ms.
        transfer.proxyUser = platform::utf16ToUtf8(inherited(*request, &Options::proxyUser).value_or(u""));
        transfer.proxyPassword =
            platform::utf16ToUtf8(inherited(*request, &Options::proxyPassword).value_or(u""));
        transfer.connectTimeoutMs = inherited(*request, &Options::connectTimeout).value_or(60000);
        transfer.sendTimeoutMs = inherited(*request, &Options::sendTimeout).value_or(60000);
        transfer.receiveTimeoutMs = inherited(*request, &Options::receiveTimeout).value_or(60000);

        // The outcome stays in request->transfer for HttpQueryInfoW and InternetReadFile, and a
        // nonzero result becomes the last error.
        const DWORD error = request->transfer.send(std::move(transfer));
        return error ? fail(error) : TRUE;
    } catch (const std::range_error&) {
        return fail(ERROR_INVALID_PARAMETER);
    } catch (const std::bad_alloc&) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// The low 16 bits choose what to read, and the high bits may only ask for a number. index, when
// given, picks the n-th occurrence of a repeated header, counting from 0 and ignoring name case.
// It is advanced by one on success so that a loop can walk through the occurrences.
BOOL HttpQueryInfoW(HINTERNET requestHandle, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength,
                    LPDWORD index) {
    try {
        auto request = lookupAs<Request>(requestHandle, Kind::Request);
        if (!request) return FALSE;
        if (!bufferLength) return fail(ERROR_INVALID_PARAMETER);
        const Transfer& transfer = request->transfer;
        if (!transfer.answered()) return fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);

        const DWORD level = infoLevel & 0xFFFF;
        const DWORD modifiers = infoLevel & 0xFFFF0000;
        if (modifiers & ~(HTTP_QUERY_FLAG_NUMBER | HTTP_QUERY_FLAG_NUMBER64)) {
            return fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
        }
        const DWORD wanted = index ? *index : 0;
        std::string value;
        // Status code, status text and raw headers exist only once, so only index 0 finds them.
        if (level == HTTP_QUERY_STATUS_CODE) {
            if (wanted != 0) return fail(ERROR_HTTP_HEADER_NOT_FOUND);
            value = std::to_string(transfer.status());
        } else if (level == HTTP_QUERY_STATUS_TEXT) {
            if (wanted != 0) return fail(ERROR_HTTP_HEADER_NOT_FOUND);
            value = transfer.statusText();
        } else if (level == HTTP_QUERY_RAW_HEADERS_CRLF) {
            if (wanted != 0) return fail(ERROR_HTTP_HEADER_NOT_FOUND);
            value = transfer.rawHeaders();
        } else if (const char* name = headerName(level)) {
            DWORD seen = 0;
            bool found = false;
            for (const auto& [key, text] : transfer.headers()) {
                if (strcasecmp(key.c_str(), name) == 0 && seen++ == wanted) {
                    value = text;
                    found = true;
                    break;
                }
            }
            if (!found) return fail(ERROR_HTTP_HEADER_NOT_FOUND);
        } else {
            return fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
        }

        // The whole value must be a decimal number, so a Content-Length of 1234 gives 1234. When
        // the buffer is too small, *bufferLength gets the needed 4 or 8 bytes and the call fails
        // with ERROR_INSUFFICIENT_BUFFER.
        if (modifiers & (HTTP_QUERY_FLAG_NUMBER | HTTP_QUERY_FLAG_NUMBER64)) {
            const bool wide64 = (modifiers & HTTP_QUERY_FLAG_NUMBER64) != 0;
            const DWORD size = wide64 ? 8 : 4;
            char* end = nullptr;
            const unsigned long long number = std::strtoull(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0') return fail(ERROR_HTTP_INVALID_HEADER);
            if (!buffer || *bufferLength < size) {
                *bufferLength = size;
                return fail(ERROR_INSUFFICIENT_BUFFER);
            }
            if (wide64) {
                const ULONGLONG out = number;
                std::memcpy(buffer, &out, size);
            } else {
                const DWORD out = static_cast<DWORD>(number);
                std::memcpy(buffer, &out, size);
            }
            *bufferLength = size;
        } else {
            const std::u16string text = platform::wininet::headerText(value);
            // needed counts the terminating null, but the length returned on success does not:
            // "text/html" needs 20 bytes and reports 18.
            const DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
            if (!buffer || *bufferLength < needed) {
                *bufferLength = needed;
                return fail(ERROR_INSUFFICIENT_BUFFER);
            }
            std::memcpy(buffer, text.c_str(), needed);
            *bufferLength = needed - sizeof(WCHAR);
        }
        if (index) ++*index;
        return TRUE;
    } catch (const std::bad_alloc&) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// *bytesRead is zeroed before the state check, so it reads 0 on every later failure. A null buffer
// is allowed only when bytesToRead is 0.
BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead) {
    try {
        auto request = lookupAs<Request>(file, Kind::Request);
        if (!request) return FALSE;
        if (!bytesRead || (!buffer && bytesToRead)) return fail(ERROR_INVALID_PARAMETER);
        *bytesRead = 0;
        if (!request->transfer.answered()) return fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        size_t count = 0;
        const DWORD error = request->transfer.read(static_cast<char*>(buffer), bytesToRead, &count);
        if (error) return fail(error);
        *bytesRead = static_cast<DWORD>(count);
        return TRUE;
    } catch (const std::bad_alloc&) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// Only the map's reference goes away. A call already holding the object from lookup, or a child
// handle holding it as its parent, keeps it alive until it is done.
BOOL InternetCloseHandle(HINTERNET handle) {
    std::shared_ptr<Handle> closed;  // released outside the lock
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = r.handles.find(handle);
        if (it == r.handles.end()) return fail(ERROR_INVALID_HANDLE);
        closed = std::move(it->second);
        r.handles.erase(it);
    }
    return TRUE;
}
