#include "zentrak/model/InstallationKeySigner.h"

#include <mutex>
#include <stdexcept>

namespace zentrak::model {

namespace {

std::mutex signerMutex;
InstallationKeySigner installedSigner;

std::vector<unsigned char> standardSigner(const std::vector<unsigned char>& /*data*/,
                                          const std::u16string& /*keyName*/) {
    throw std::logic_error("no installation key signer");
}

}  // namespace

std::vector<unsigned char> signWithInstallationKey(const std::vector<unsigned char>& data,
                                                   const std::u16string& keyName) {
    InstallationKeySigner signer;
    {
        std::lock_guard<std::mutex> lock(signerMutex);
        signer = installedSigner;
    }
    return signer ? signer(data, keyName) : standardSigner(data, keyName);
}

void setInstallationKeySigner(InstallationKeySigner signer) {
    std::lock_guard<std::mutex> lock(signerMutex);
    installedSigner = std::move(signer);
}

}  // namespace zentrak::model
