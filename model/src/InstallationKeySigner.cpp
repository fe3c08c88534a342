/*
 * Keeps one process-wide, replaceable signer for installation-key signatures.
 * signWithInstallationKey copies the installed signer under the fork-safe mutex and calls the copy
 * only after the lock is released, so a signature never runs inside the lock. An empty signer
 * falls back to a SHA256 signature from the system key repository. setInstallationKeySigner swaps
 * the signer under the same lock.
 */
#include "zentrak/model/InstallationKeySigner.h"

#include <mutex>

#include "platform/forksafe.h"
#include "varn/signer/SystemRepository.h"

namespace zentrak::model {

namespace {

platform::ForkSafeMutex signerMutex;
InstallationKeySigner installedSigner;

// The named CNG key of the user's key store.
std::vector<unsigned char> standardSigner(const std::vector<unsigned char>& data,
                                          const std::u16string& keyName) {
    return varn::signer::SystemRepository().signWithKey(data, keyName, "SHA256");
}

}  // namespace

std::vector<unsigned char> signWithInstallationKey(const std::vector<unsigned char>& data,
                                                   const std::u16string& keyName) {
    InstallationKeySigner signer;
    {
        std::lock_guard<platform::ForkSafeMutex> lock(signerMutex);
        signer = installedSigner;
    }
    return signer ? signer(data, keyName) : standardSigner(data, keyName);
}

void setInstallationKeySigner(InstallationKeySigner signer) {
    std::lock_guard<platform::ForkSafeMutex> lock(signerMutex);
    installedSigner = std::move(signer);
}

}  // namespace zentrak::model
