#pragma once
// One HTTP(S) connection to the host of a URL, over WinINet. The caller sets the verb, accept types,
// headers and body, opens the request and reads the answer as a stream. Copies share one client.
//
//   HttpClientDownloader client(url);
//   if (client.failed()) ...;               // send nothing through an unusable client
//   client.setMethod(1); client.setBody(text);
//   std::istream& answer = client.open();   // HostNotFoundException when the host is unreachable
//   HttpResponseInfo info = client.responseInfo();
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "varn/net/HttpResponseInfo.h"

namespace varn::net {

class HttpClientDownloader {
public:
    // Throws std::runtime_error or boost::bad_lexical_cast for a badly formed URL (see parseUrl).
    // Failing to open the session or the connection, or a cancelled initial proxy prompt, leaves the
    // client unusable instead.
    explicit HttpClientDownloader(const std::u16string& url);

    bool failed() const;

    // 1 selects "POST", any other value "GET".
    void setMethod(int32_t method);
    void addAcceptType(const std::u16string& mediaType);
    // Header values; a value holding a line break is refused (std::invalid_argument).
    void setAuthorization(const std::u16string& value);
    void setContentType(const std::u16string& value);
    void setIfModifiedSince(const std::u16string& value);
    void setBody(const std::string& body);

    // Sends the request and returns the answer's body. The stream belongs to the client and lives
    // until the next request or the client's end.
    std::istream& open();
    // The answer to the last request (sent first when it has not been).
    HttpResponseInfo responseInfo();

    class HttpClientDownloaderImpl;

private:
    std::shared_ptr<HttpClientDownloaderImpl> impl_;
};

}  // namespace varn::net
