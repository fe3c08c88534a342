#pragma once
// Shared by the benchmark programs: distinct certificates made quickly, stores filled with them,
// waiting for a changed "ROOT" store to settle, and the plain libcurl request they compare with.
#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

namespace zentrak::bench {

// The DER encoding of the n-th of a family of distinct self-signed certificates (one shared key).
std::vector<unsigned char> numberedCertificate(unsigned n);

// Adds the certificates numbered first .. first + count - 1 to the system store `storeName` (one
// that is there already stays).
void fillStore(const std::u16string& storeName, unsigned first, unsigned count);

// A "ROOT" store changed moments ago is read again for every request until its folder's time stamp
// can tell changes apart (a few seconds); measured is the usual case, a store unchanged for a while.
void letRootStoreSettle();

// One POST sent again and again with plain libcurl on one reused handle (connection and TLS session
// kept), trusting the test authority only, without a proxy: the reference of the request benchmarks.
class CurlPost {
public:
    // headers: "Name: value" lines.
    CurlPost(const std::string& url, const std::vector<std::string>& headers, std::string body);
    ~CurlPost();
    CurlPost(const CurlPost&) = delete;
    CurlPost& operator=(const CurlPost&) = delete;

    // Replaces the headers of the next requests ("Name: value" lines).
    void setHeaders(const std::vector<std::string>& headers);
    // Sends the request; true when it was answered 200.
    bool perform();
    // The last answer's body.
    const std::string& answer() const { return answer_; }

private:
    std::string url_;
    std::string body_;
    std::string authorityFile_;
    std::string answer_;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_;
    curl_slist* headers_ = nullptr;
};

}  // namespace zentrak::bench
