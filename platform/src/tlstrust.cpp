#include "platform/tlstrust.h"

#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>

#include "platform/files.h"
#include "platform/locations.h"

namespace platform {

namespace {

bool isCertificate(const std::string& der) {
    const auto* data = reinterpret_cast<const unsigned char*>(der.data());
    X509* certificate = d2i_X509(nullptr, &data, static_cast<long>(der.size()));
    if (!certificate) return false;
    X509_free(certificate);
    return true;
}

}  // namespace

std::vector<std::string> userRootCertificates() {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(locationPath(Location::CertStores)) / "ROOT";
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".der" && it->is_regular_file(error)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> certificates;
    for (const auto& file : files) {
        auto der = readFile(file.string());
        if (der && isCertificate(*der)) certificates.push_back(std::move(*der));
    }
    return certificates;
}

}  // namespace platform
