#pragma once
// One request and its answer: the constructor runs the request on the calling thread, which it blocks
// until the answer's headers are in; then the body is read through HttpSourceStream. A failed request never
// becomes a source: the constructor raises HostNotFoundException.
#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

#include "platform/wininet.h"
#include "varn/net/HttpRequestSettings.h"
#include "varn/net/HttpResponseInfo.h"

namespace varn::net {

class HttpSource {
public:
    explicit HttpSource(HttpRequestSettings settings);
    ~HttpSource();
    HttpSource(const HttpSource&) = delete;
    HttpSource& operator=(const HttpSource&) = delete;

    // The next body bytes: their count, or -1 at the end (a failed read ends the body too).
    std::streamsize read(char* buffer, std::streamsize size);
    void close();
    HttpResponseInfo queryResponseInfo() const;

    // Consecutive resends after a failed proxy login (WinINet error 12015) before the request fails.
    static constexpr int maxLoginResends = 3;

private:
    void runRequest();
    void recordFailure(DWORD code);

    HttpRequestSettings settings_;
    HINTERNET request_ = nullptr;
    bool failed_ = false;
    std::u16string failure_;
};

// A buffered input stream over a source that it owns: 4096 bytes with a put-back area of 4.
class HttpSourceStream : public std::istream {
public:
    explicit HttpSourceStream(std::unique_ptr<HttpSource> source);
    ~HttpSourceStream() override;

    HttpSource& source() { return *buffer_.source; }

private:
    struct Buffer : std::streambuf {
        static constexpr std::streamsize putBack = 4;
        static constexpr std::streamsize size = 4096;
        explicit Buffer(std::unique_ptr<HttpSource> s);
        int_type underflow() override;
        std::unique_ptr<HttpSource> source;
        char data[putBack + size];
    };
    Buffer buffer_;
};

}  // namespace varn::net
