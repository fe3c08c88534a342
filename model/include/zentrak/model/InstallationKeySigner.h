#pragma once
// Request signing with the computer's installation key: RSA PKCS#1 v1.5 with SHA-256 by the CNG key
// of the given name (SystemRepository::signWithKey). Signed envelopes and request tokens go through
// here; tests may put another signer in its place.
#include <functional>
#include <string>
#include <vector>

namespace zentrak::model {

using InstallationKeySigner = std::function<std::vector<unsigned char>(const std::vector<unsigned char>& data,
                                                                       const std::u16string& keyName)>;

// The signature of data by the named key. The signer's failures (a missing key: CapiException naming
// NCryptOpenKey; a key store error) pass to the caller.
std::vector<unsigned char> signWithInstallationKey(const std::vector<unsigned char>& data,
                                                   const std::u16string& keyName);

// Replaces the signer of the process; an empty function restores the standard one.
void setInstallationKeySigner(InstallationKeySigner signer);

}  // namespace zentrak::model
