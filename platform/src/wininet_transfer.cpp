#include "wininet_transfer.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/forksafe.h"
#include "platform/winerror.h"
#include "platform/wininet.h"
#include "wininet_engine.h"
#include "wininet_pool.h"
#include "wininet_trust.h"

namespace platform::wininet {

namespace {

using SteadyClock = std::chrono::steady_clock;

// libcurl's global set-up (and with it OpenSSL's) runs when the library holding this layer loads,
// before any thread of a host can be inside it, and inside the gate: a fork made by another thread
// meanwhile waits for it, so no child finds it half-done.
__attribute__((constructor)) void initCurlAtLoad() {
    const NoForkScope noFork;
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

// Verify against the shared store of the system authorities and the user's "ROOT" store.
CURLcode useTrustStore(CURL* /*easy*/, void* sslContext, void* /*unused*/) {
    X509_STORE* store = sharedTrustStore();
    if (!store) return CURLE_OUT_OF_MEMORY;
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslContext), store);  // takes our reference
    return CURLE_OK;
}

DWORD certificateError(long verifyResult) {
    switch (verifyResult) {
        case X509_V_OK:  // OpenSSL accepted the chain; libcurl refused the name
        case X509_V_ERR_UNSPECIFIED:
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return ERROR_INTERNET_SEC_CERT_CN_INVALID;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return ERROR_INTERNET_INVALID_CA;
        default:
            return ERROR_INTERNET_SEC_INVALID_CERT;
    }
}

DWORD errorCode(CURLcode code, CURL* easy, bool secure) {
    switch (code) {
        case CURLE_OK:
            return 0;
        case CURLE_UNSUPPORTED_PROTOCOL:  // only a redirect can name another scheme
            return secure ? ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR : ERROR_HTTP_REDIRECT_FAILED;
        case CURLE_TOO_MANY_REDIRECTS:
            return ERROR_HTTP_REDIRECT_FAILED;
        case CURLE_URL_MALFORMAT:
            return ERROR_INTERNET_INVALID_URL;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
        case CURLE_PROXY:
            return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
            return ERROR_INTERNET_TIMEOUT;
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_LOGIN_DENIED:
        case CURLE_AUTH_ERROR:
            return ERROR_INTERNET_LOGIN_FAILURE;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_GOT_NOTHING:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return ERROR_INTERNET_CONNECTION_ABORTED;
        case CURLE_RECV_ERROR:
            return ERROR_INTERNET_CONNECTION_RESET;
        case CURLE_ABORTED_BY_CALLBACK:
            return ERROR_INTERNET_OPERATION_CANCELLED;
        case CURLE_OUT_OF_MEMORY:
            return ERROR_NOT_ENOUGH_MEMORY;
        case CURLE_PEER_FAILED_VERIFICATION: {
            long verifyResult = X509_V_OK;
            curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
            return certificateError(verifyResult);
        }
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
        default:
            return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

// A proxy that answers 407 with a challenge that carries data (NTLM, Negotiate) was in the middle of a
// login handshake with the credentials given: the login failed, as opposed to a plain request for one.
bool loginHandshakeFailed(const TransferRequest& request, unsigned status,
                          const std::vector<std::pair<std::string, std::string>>& headers) {
    if (status != HTTP_STATUS_PROXY_AUTH_REQ || request.proxyUser.empty()) return false;
    for (const auto& [name, value] : headers) {
        if (strcasecmp(name.c_str(), "Proxy-Authenticate") != 0) continue;
        const std::string scheme = value.substr(0, value.find(' '));
        const bool carriesToken =
            scheme.size() < value.size() && value.find_first_not_of(' ', scheme.size()) != std::string::npos;
        if (carriesToken &&
            (strcasecmp(scheme.c_str(), "NTLM") == 0 || strcasecmp(scheme.c_str(), "Negotiate") == 0)) {
            return true;
        }
    }
    return false;
}

std::string trimmed(std::string text) {
    const auto notBlank = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notBlank));
    text.erase(std::find_if(text.rbegin(), text.rend(), notBlank).base(), text.end());
    return text;
}

}  // namespace

struct Transfer::State {
    EngineJob job;             // the easy handle; its fields and those below are the engine's to guard
    Engine* engine = nullptr;  // the engine the handle was last given to
    std::shared_ptr<ConnectionPool> pool;  // the share the easy handle uses; let go after the handle
    curl_slist* headerList = nullptr;

    TransferRequest request;
    bool bodyStarted = false;
    std::string body;  // received and not yet read
    size_t bodyOffset = 0;

    // The response whose headers arrive now (a tunnel's, an intermediate one, or the final one).
    unsigned status = 0;
    std::string statusText;
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers;

    // Idle time-outs, measured once the request goes out.
    bool requestSent = false;
    bool uploading = false;
    SteadyClock::time_point lastActivity;
    curl_off_t lastUp = -1;
    curl_off_t lastDown = -1;

    // Takes the handle out of the engine: libcurl touches neither it nor this state any more.
    void stop() {
        if (!engine) return;
        Engine::Lock lock = engine->lock();
        engine->remove(lock, job);
    }

    // Ends the exchange with code, unless libcurl ended it first.
    void finish(Engine::Lock& lock, CURLcode code) {
        engine->remove(lock, job);
        if (job.done) return;
        job.done = true;
        job.result = code;
    }
};

struct TransferCallbacks {
    static size_t header(char* data, size_t size, size_t count, void* user) {
        auto* state = static_cast<Transfer::State*>(user);
        const size_t length = size * count;
        std::string line(data, length);
        state->lastActivity = SteadyClock::now();
        if (line.rfind("HTTP/", 0) == 0) {
            state->headers.clear();
            state->statusLine = trimmed(line);
            const auto firstBlank = state->statusLine.find(' ');
            state->status = 0;
            state->statusText.clear();
            if (firstBlank != std::string::npos) {
                state->status = static_cast<unsigned>(
                    std::strtoul(state->statusLine.c_str() + firstBlank + 1, nullptr, 10));
                const auto secondBlank = state->statusLine.find(' ', firstBlank + 1);
                if (secondBlank != std::string::npos)
                    state->statusText = state->statusLine.substr(secondBlank + 1);
            }
        } else if ((line[0] == ' ' || line[0] == '\t') && !state->headers.empty()) {
            state->headers.back().second += " " + trimmed(line);
        } else if (const auto colon = line.find(':'); colon != std::string::npos) {
            state->headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
        }
        return length;
    }

    static size_t write(char* data, size_t size, size_t count, void* user) {
        auto* state = static_cast<Transfer::State*>(user);
        const size_t length = size * count;
        if (state->bodyOffset == state->body.size()) {
            state->body.clear();
            state->bodyOffset = 0;
        }
        state->body.append(data, length);
        state->bodyStarted = true;
        state->lastActivity = SteadyClock::now();
        return length;
    }

    static int progress(void* user, curl_off_t /*downTotal*/, curl_off_t downNow, curl_off_t upTotal,
                        curl_off_t upNow) {
        auto* state = static_cast<Transfer::State*>(user);
        if (downNow != state->lastDown || upNow != state->lastUp) {
            state->lastDown = downNow;
            state->lastUp = upNow;
            state->lastActivity = SteadyClock::now();
        }
        state->uploading = upNow < upTotal;
        return 0;
    }

    static int beforeRequest(void* user, char* /*primaryIp*/, char* /*localIp*/, int /*primaryPort*/,
                             int /*localPort*/) {
        auto* state = static_cast<Transfer::State*>(user);
        state->requestSent = true;
        state->uploading = !state->request.body.empty();
        state->lastActivity = SteadyClock::now();
        return CURL_PREREQFUNC_OK;
    }

    enum class Until { Answer, Data };

    // Runs the exchange until the final answer's headers (or body bytes) are in, it ends, or a time-out.
    static void drive(Transfer::State& state, Engine::Lock& lock, Until until) {
        const bool over = state.engine->drive(lock, [&state, until] {
            Engine::Wait wait;
            wait.over = state.job.done || (until == Until::Answer && state.bodyStarted) ||
                        (until == Until::Data && state.bodyOffset < state.body.size());
            if (!wait.over && state.requestSent) {
                const DWORD limit =
                    state.uploading ? state.request.sendTimeoutMs : state.request.receiveTimeoutMs;
                if (limit != 0) wait.deadline = state.lastActivity + std::chrono::milliseconds(limit);
            }
            return wait;
        });
        if (!over) state.finish(lock, CURLE_OPERATION_TIMEDOUT);
    }
};

Transfer::Transfer() : state_(std::make_unique<State>()) {
    state_->job.easy = curl_easy_init();
}

Transfer::~Transfer() {
    state_->stop();
    if (state_->job.easy) curl_easy_cleanup(state_->job.easy);
    curl_slist_free_all(state_->headerList);
}

DWORD Transfer::send(TransferRequest request) {
    State& s = *state_;
    if (!s.job.easy) return ERROR_NOT_ENOUGH_MEMORY;
    s.stop();
    curl_slist_free_all(s.headerList);
    s.headerList = nullptr;

    s.request = std::move(request);
    s.job.done = false;
    s.job.result = CURLE_OK;
    s.bodyStarted = false;
    s.body.clear();
    s.bodyOffset = 0;
    s.status = 0;
    s.statusText.clear();
    s.statusLine.clear();
    s.headers.clear();
    s.requestSent = false;
    s.uploading = false;
    s.lastUp = s.lastDown = -1;
    answered_ = false;
    status_ = 0;
    statusText_.clear();
    statusLine_.clear();
    headers_.clear();

    const TransferRequest& r = s.request;
    CURL* easy = s.job.easy;
    curl_easy_reset(easy);
    // The pool is chosen anew for every send, so a change of the trust store reaches the next one.
    auto pool = ConnectionPool::current();
    pool->serve(easy);
    s.pool = std::move(pool);
    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A secure request never follows a redirect to plain http.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, r.secure ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, r.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, r.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A transfer taken out of the engine while its name lookup runs leaves the lookup's thread to end
    // by itself, instead of waiting for the name server under the engine's lock.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // The trust store comes from useTrustStore; libcurl need not read the bundle for every connection.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &useTrustStore);
    if (r.connectTimeoutMs != 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connectTimeoutMs));
    if (!r.userAgent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, r.userAgent.c_str());

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TransferCallbacks::header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TransferCallbacks::write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &TransferCallbacks::progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &s);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &TransferCallbacks::beforeRequest);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &s);

    switch (r.proxyKind) {
        case ProxyKind::Environment:
            break;
        case ProxyKind::None:
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
            break;
        case ProxyKind::Named:
            curl_easy_setopt(easy, CURLOPT_PROXY, r.proxy.c_str());
            if (!r.bypass.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, r.bypass.c_str());
            break;
    }
    if (!r.proxyUser.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, r.proxyUser.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, r.proxyPassword.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }

    const bool hasBody = !r.body.empty();
    if (r.verb == "GET" && !hasBody) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (r.verb == "HEAD" && !hasBody) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data());
        if (r.verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.verb.c_str());
    }

    bool hasContentType = false;
    bool hasAccept = false;
    for (const auto& line : r.headerLines) {
        const std::string name = line.substr(0, line.find(':'));
        hasContentType = hasContentType || strcasecmp(name.c_str(), "Content-Type") == 0;
        hasAccept = hasAccept || strcasecmp(name.c_str(), "Accept") == 0;
        s.headerList = curl_slist_append(s.headerList, line.c_str());
    }
    // What WinINet does not send: "Expect: 100-continue", a form content type, libcurl's own Accept.
    s.headerList = curl_slist_append(s.headerList, "Expect:");
    if (!hasContentType) s.headerList = curl_slist_append(s.headerList, "Content-Type:");
    if (!hasAccept) s.headerList = curl_slist_append(s.headerList, "Accept:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, s.headerList);

    Engine& engine = Engine::current();
    s.engine = &engine;
    Engine::Lock lock = engine.lock();
    engine.add(lock, s.job);
    TransferCallbacks::drive(s, lock, TransferCallbacks::Until::Answer);

    if (s.job.done && s.job.result != CURLE_OK) {
        // A proxy that refuses the tunnel answers the request itself (407 asks for a proxy login).
        long tunnelStatus = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
        if (tunnelStatus < 300 || s.status != static_cast<unsigned>(tunnelStatus)) {
            return errorCode(s.job.result, easy, r.secure);
        }
        s.job.result = CURLE_OK;
        s.body.clear();
        s.bodyOffset = 0;
    }
    if (loginHandshakeFailed(r, s.status, s.headers)) {
        s.finish(lock, CURLE_LOGIN_DENIED);
        return ERROR_INTERNET_LOGIN_FAILURE;
    }
    answered_ = true;
    status_ = s.status;
    statusText_ = s.statusText;
    statusLine_ = s.statusLine;
    headers_ = s.headers;
    return 0;
}

std::string Transfer::rawHeaders() const {
    std::string raw = statusLine_ + "\r\n";
    for (const auto& [name, value] : headers_) raw += name + ": " + value + "\r\n";
    return raw + "\r\n";
}

DWORD Transfer::read(char* buffer, size_t size, size_t* count) {
    State& s = *state_;
    *count = 0;
    Engine::Lock lock = s.engine->lock();
    if (s.bodyOffset == s.body.size() && !s.job.done)
        TransferCallbacks::drive(s, lock, TransferCallbacks::Until::Data);
    if (s.bodyOffset < s.body.size()) {
        *count = std::min(size, s.body.size() - s.bodyOffset);
        std::memcpy(buffer, s.body.data() + s.bodyOffset, *count);
        s.bodyOffset += *count;
        return 0;
    }
    return s.job.done ? errorCode(s.job.result, s.job.easy, s.request.secure) : 0;
}

}  // namespace platform::wininet
