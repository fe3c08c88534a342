/*
 * Runs one blocking WinINet request and turns its answer into an input stream. The HttpSource
 * constructor sends the request, resending after failed proxy logins and prompting for credentials
 * on a 407. When sending fails, it throws HostNotFoundException with the host, path, error code
 * and system message. The body is then served through read(), and status and headers through
 * queryResponseInfo(). HttpSourceStream wraps the source in a std::istream whose buffer pulls from
 * read() and keeps a put-back area.
 */
#include "varn/net/HttpSource.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/lasterror.h"
#include "platform/message.h"
#include "platform/text.h"
#include "varn/net/HostNotFoundException.h"
#include "varn/net/ProxyCredentials.h"

namespace varn::net {

namespace {

// Every request bypasses the cache on read and on write, and asks to keep the connection open.
constexpr DWORD requestFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
// Byte size of the buffer for text header queries, i.e. 4092 UTF-16 characters; a header that is
// absent or longer reads as empty.
constexpr DWORD queryBufferBytes = 8184;

DWORD checkedLength(size_t length) {
    // Throws rather than truncating a length that a DWORD cannot hold.
    if (length > std::numeric_limits<DWORD>::max()) throw std::range_error("request too large");
    return static_cast<DWORD>(length);
}

void setCredentials(HINTERNET connection, const std::u16string& userName, const std::u16string& password) {
    InternetSetOptionW(connection, INTERNET_OPTION_PROXY_USERNAME, const_cast<char16_t*>(userName.c_str()),
                       checkedLength(userName.size()));
    InternetSetOptionW(connection, INTERNET_OPTION_PROXY_PASSWORD, const_cast<char16_t*>(password.c_str()),
                       checkedLength(password.size()));
}

uint16_t statusOf(HINTERNET request) {
    DWORD status = 0;
    DWORD length = sizeof status;
    if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr))
        return 0;
    return static_cast<uint16_t>(status & 0xFFFF);
}

std::u16string queryText(HINTERNET request, DWORD level) {
    std::vector<char16_t> buffer(queryBufferBytes / sizeof(char16_t));
    DWORD length = queryBufferBytes;
    if (!HttpQueryInfoW(request, level, buffer.data(), &length, nullptr)) return {};
    // length comes back in bytes, so it is halved to get characters.
    return std::u16string(buffer.data(), length / sizeof(char16_t));
}

}  // namespace

HttpSource::HttpSource(HttpRequestSettings settings) : settings_(std::move(settings)) {
    // The request runs on the calling thread, blocked until it is done, as on a worker thread joined
    // at once but without starting a thread per request. The caller's last error stays as it was.
    struct KeepLastError {
        // Captured at entry and restored when the constructor leaves, by return or by throw, so
        // the WinINet calls inside leave the caller's last error unchanged.
        DWORD code = GetLastError();
        ~KeepLastError() { SetLastError(code); }
    } keepLastError;
    try {
        runRequest();
    } catch (...) {
        // Closing before the rethrow releases the request handle, since the destructor does not
        // run for an object whose constructor throws.
        close();
        throw;
    }
    if (failed_) {
        close();
        // Credentials typed after a 407 are forgotten when the request fails; ones asked for up
        // front are kept for later clients.
        if (settings_.proxy.enabled && !settings_.proxy.initialAuthenticate)
            ProxyCredentials::instance().clear();
        throw HostNotFoundException(failure_);
    }
}

HttpSource::~HttpSource() {
    close();
}

void HttpSource::runRequest() {
    std::vector<const WCHAR*> accept;
    for (const auto& type : settings_.acceptTypes) accept.push_back(type.c_str());
    accept.push_back(u"*/*");
    accept.push_back(nullptr);

    DWORD timeout = settings_.timeoutMs;
    InternetSetOptionW(settings_.connection, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionW(settings_.connection, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionW(settings_.connection, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);

    DWORD flags = requestFlags;
    if (!settings_.allowRedirects) flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
    if (settings_.secure) flags |= INTERNET_FLAG_SECURE;

    int loginResends = 0;
    while (true) {
        // request_ is null on the first pass and after a login-failure resend has closed it. After
        // a 407, the same request is sent again with the new credentials.
        if (!request_) {
            request_ =
                HttpOpenRequestW(settings_.connection, settings_.verb.c_str(), settings_.objectPath.c_str(),
                                 nullptr, nullptr, accept.data(), flags, 0);
            if (!request_) {
                recordFailure(GetLastError());
                return;
            }
        }
        // Headers are joined with CRLF and no trailing break; e.g. {A: 1, B: 2} gives "A: 1\r\nB:
        // 2".
        std::u16string headerBlock;
        for (const auto& [name, value] : settings_.headers) {
            if (!headerBlock.empty()) headerBlock += u"\r\n";
            headerBlock += name + u": " + value;
        }
        if (!HttpSendRequestW(request_, headerBlock.c_str(), checkedLength(headerBlock.size()),
                              settings_.body.empty() ? nullptr : settings_.body.data(),
                              checkedLength(settings_.body.size()))) {
            const DWORD code = GetLastError();
            // A failed proxy login: open the request again and resend, a bounded number of times.
            if (code == ERROR_INTERNET_LOGIN_FAILURE && loginResends < maxLoginResends) {
                ++loginResends;
                close();
                continue;
            }
            recordFailure(code);
            return;
        }
        loginResends = 0;
        // Any status but 407, including errors such as 404, ends the loop without failure, and the
        // body is then read through this request.
        if (statusOf(request_) != HTTP_STATUS_PROXY_AUTH_REQ) return;

        auto& credentials = ProxyCredentials::instance();
        credentials.clear();
        if (!credentials.prompt()) {
            // A cancelled prompt fails the request with an empty failure text, so the exception
            // reads only ": Unreachable".
            failed_ = true;
            failure_.clear();
            credentials.clear();
            return;
        }
        const auto [userName, password] = credentials.get();
        if (userName.empty() || password.empty()) return;  // the caller sees the 407
        // Credentials are set on the connection, so later requests through it carry them too; the
        // loop then resends.
        setCredentials(settings_.connection, userName, password);
    }
}

void HttpSource::recordFailure(DWORD code) {
    failed_ = true;
    // E.g. host h, port 443, path /x and code 12007 give "h:443/x | (12007) " followed by the
    // system message for that code.
    failure_ = settings_.host + u":" + platform::utf8ToUtf16(std::to_string(settings_.port)) +
               settings_.objectPath + u" | (" + platform::utf8ToUtf16(std::to_string(code)) + u") " +
               platform::systemMessage(code);
}

std::streamsize HttpSource::read(char* buffer, std::streamsize size) {
    DWORD count = 0;
    const DWORD wanted =
        static_cast<DWORD>(std::min<std::streamsize>(size, std::numeric_limits<DWORD>::max()));
    // -1 tells the stream buffer the data has ended, whether the body is finished, the read failed
    // or the request was closed.
    if (!request_ || !InternetReadFile(request_, buffer, wanted, &count) || count == 0) return -1;
    return count;
}

void HttpSource::close() {
    if (request_) InternetCloseHandle(request_);
    request_ = nullptr;
}

HttpResponseInfo HttpSource::queryResponseInfo() const {
    HttpResponseInfo info;
    if (!request_) return info;
    DWORD contentLength = 0;
    DWORD length = sizeof contentLength;
    if (HttpQueryInfoW(request_, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &contentLength, &length,
                       nullptr)) {
        info.contentLength = contentLength;
    }
    info.lastModified = queryText(request_, HTTP_QUERY_LAST_MODIFIED);
    info.location = queryText(request_, HTTP_QUERY_LOCATION);
    info.statusCode = statusOf(request_);
    info.cacheControl = queryText(request_, HTTP_QUERY_CACHE_CONTROL);
    return info;
}

HttpSourceStream::Buffer::Buffer(std::unique_ptr<HttpSource> s) : source(std::move(s)) {
    setg(data + putBack, data + putBack, data + putBack);
}

HttpSourceStream::Buffer::int_type HttpSourceStream::Buffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Up to putBack of the characters already read are moved in front of the new data, so unget
    // and putback keep working across refills.
    const std::streamsize kept = std::min<std::streamsize>(gptr() - eback(), putBack);
    std::memmove(data + putBack - kept, gptr() - kept, static_cast<size_t>(kept));
    const std::streamsize count = source->read(data + putBack, size);
    if (count <= 0) return traits_type::eof();
    setg(data + putBack - kept, data + putBack, data + putBack + count);
    return traits_type::to_int_type(*gptr());
}

HttpSourceStream::HttpSourceStream(std::unique_ptr<HttpSource> source)
    : std::istream(nullptr), buffer_(std::move(source)) {
    rdbuf(&buffer_);
}

HttpSourceStream::~HttpSourceStream() {
    buffer_.source->close();
}

}  // namespace varn::net
