/*
 * Sends HTTP or HTTPS requests through WinINet and exposes each answer as a stream, plus its
 * status and headers. The public class forwards every call to a shared implementation. That
 * implementation's constructor parses the service URL, opens the session and connection handles
 * according to the saved proxy settings, and may prompt for proxy credentials. Setters only record
 * the method, body, accept types and headers. The request is sent when open or responseInfo first
 * builds an HttpSource, and the stream for the last resource is reused until another resource is
 * asked for.
 */
#include "varn/net/HttpClientDownloader.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

#include "platform/wininet.h"
#include "varn/net/HttpSource.h"
#include "varn/net/ProxyCredentials.h"
#include "varn/net/RequestTimeout.h"
#include "varn/net/Url.h"
#include "zentrak/model/ProxySettings.h"

namespace varn::net {

namespace {

constexpr const char16_t* agent = u"Zentrak_Provider";

// True only when the proxy is enabled, asks for a login up front, and its mode is "2" or "3"; no
// other mode prompts in the constructor.
bool asksForProxyLogin(const zentrak::model::ProxySettings& proxy) {
    return proxy.enabled && proxy.initialAuthenticate && (proxy.mode == u"2" || proxy.mode == u"3");
}

}  // namespace

class HttpClientDownloader::HttpClientDownloaderImpl {
public:
    explicit HttpClientDownloaderImpl(const std::u16string& url);
    ~HttpClientDownloaderImpl();

    std::istream& openResource(const std::u16string& resource);
    HttpResponseInfo responseInfo();
    void setHeader(const std::u16string& name, const std::u16string& value);

    // Cleared when a handle cannot be opened or the proxy login is cancelled or incomplete;
    // failed() reports its negation.
    bool usable = true;
    std::u16string host;
    uint16_t port = 80;
    std::u16string basePath;
    bool secure = false;
    // 1 sends POST, any other value GET.
    int32_t method = 0;
    std::string body;
    std::vector<std::u16string> acceptTypes;
    std::map<std::u16string, std::u16string> headers;
    // Read once, when the implementation is built, so a RequestTimeoutOverride must already exist
    // when the client is constructed for it to take effect.
    uint32_t timeoutMs = requestTimeoutMs();
    bool allowRedirects = true;
    zentrak::model::ProxySettings proxy;
    // Starts empty, so responseInfo before open requests the base path.
    std::u16string lastResource;
    std::unique_ptr<HttpSourceStream> stream;
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
};

HttpClientDownloader::HttpClientDownloaderImpl::HttpClientDownloaderImpl(const std::u16string& url) {
    const ParsedUrl parsed = parseUrl(url);
    host = parsed.host;
    port = parsed.port;
    basePath = parsed.basePath;
    secure = parsed.secure;
    proxy = zentrak::model::loadProxySettings();

    // Mode "2" uses the system's preconfigured proxy, and "3" names httpsAddress as the proxy with
    // an empty bypass list. Any other mode, or a failed open, leaves session null and falls
    // through to a direct session.
    if (proxy.enabled) {
        if (proxy.mode == u"2") {
            session = InternetOpenW(agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        } else if (proxy.mode == u"3") {
            session = InternetOpenW(agent, INTERNET_OPEN_TYPE_PROXY, proxy.httpsAddress.c_str(), u"", 0);
        }
        // An up-front login prompts here unless a name is already stored; cancelling makes the
        // client unusable before any connection is opened.
        if (session && asksForProxyLogin(proxy) && !ProxyCredentials::instance().promptUnlessKnown()) {
            usable = false;
            return;
        }
    }
    if (!session) {
        session = InternetOpenW(agent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        if (!session) usable = false;
    }
    connection = InternetConnectW(session, host.c_str(), port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (!connection) {
        usable = false;
        return;
    }
    // Applies the stored credentials to this connection. A name without a password makes the
    // client unusable instead of sending an incomplete login.
    if (asksForProxyLogin(proxy)) {
        const auto [userName, password] = ProxyCredentials::instance().get();
        if (userName.empty() || password.empty()) {
            usable = false;
            return;
        }
        InternetSetOptionW(connection, INTERNET_OPTION_PROXY_USERNAME,
                           const_cast<char16_t*>(userName.c_str()), static_cast<DWORD>(userName.size()));
        InternetSetOptionW(connection, INTERNET_OPTION_PROXY_PASSWORD,
                           const_cast<char16_t*>(password.c_str()), static_cast<DWORD>(password.size()));
    }
}

HttpClientDownloader::HttpClientDownloaderImpl::~HttpClientDownloaderImpl() {
    // The stream owns the request handle, so it is closed before the connection and session it was
    // opened on.
    stream.reset();
    if (connection) InternetCloseHandle(connection);
    if (session) InternetCloseHandle(session);
}

std::istream& HttpClientDownloader::HttpClientDownloaderImpl::openResource(const std::u16string& resource) {
    // A repeat call for the same resource returns the existing stream at its current read position
    // without sending again, so headers or a body changed since then are not used.
    if (stream && resource == lastResource) return *stream;
    HttpRequestSettings settings;
    settings.session = session;
    settings.connection = connection;
    settings.secure = secure;
    settings.allowRedirects = allowRedirects;
    settings.verb = method == 1 ? u"POST" : u"GET";
    settings.host = host;
    settings.port = port;
    settings.objectPath = joinUrlPath(basePath, resource);
    settings.body = body;
    settings.acceptTypes = acceptTypes;
    settings.headers = headers;
    settings.timeoutMs = timeoutMs;
    settings.proxy = proxy;
    // Constructing the source sends the request and throws on failure; stream and lastResource
    // then keep their previous values.
    auto source = std::make_unique<HttpSource>(std::move(settings));
    stream = std::make_unique<HttpSourceStream>(std::move(source));
    lastResource = resource;
    return *stream;
}

HttpResponseInfo HttpClientDownloader::HttpClientDownloaderImpl::responseInfo() {
    openResource(lastResource);
    return stream->source().queryResponseInfo();
}

void HttpClientDownloader::HttpClientDownloaderImpl::setHeader(const std::u16string& name,
                                                               const std::u16string& value) {
    // A line break would let the value add headers of its own.
    if (value.find_first_of(u"\r\n") != std::u16string::npos)
        throw std::invalid_argument("Invalid header value");
    // Keyed by the exact name, so setting the same header again replaces the earlier value.
    headers[name] = value;
}

HttpClientDownloader::HttpClientDownloader(const std::u16string& url)
    : impl_(std::make_shared<HttpClientDownloaderImpl>(url)) {}

bool HttpClientDownloader::failed() const {
    return !impl_->usable;
}

void HttpClientDownloader::setMethod(int32_t method) {
    impl_->method = method;
}

void HttpClientDownloader::addAcceptType(const std::u16string& mediaType) {
    auto& types = impl_->acceptTypes;
    if (std::find(types.begin(), types.end(), mediaType) == types.end()) types.push_back(mediaType);
}

void HttpClientDownloader::setAuthorization(const std::u16string& value) {
    impl_->setHeader(u"Authorization", value);
}

void HttpClientDownloader::setContentType(const std::u16string& value) {
    impl_->setHeader(u"Content-Type", value);
}

void HttpClientDownloader::setIfModifiedSince(const std::u16string& value) {
    impl_->setHeader(u"If-Modified-Since", value);
}

void HttpClientDownloader::setBody(const std::string& body) {
    impl_->body = body;
}

std::istream& HttpClientDownloader::open() {
    return impl_->openResource(u"");
}

HttpResponseInfo HttpClientDownloader::responseInfo() {
    return impl_->responseInfo();
}

}  // namespace varn::net
