#pragma once
// The library setting pfxTransferPassword: the password that protects the PKCS#12 bytes of a pending
// key pair while they pass through memory, from saving the archive to importing it into "MY".
#include <string>

namespace varn::signer {

// The password in use: the one set, else a random value made once per process.
std::u16string pfxTransferPassword();

// Replaces the password for the rest of the process.
void setPfxTransferPassword(std::u16string password);

}  // namespace varn::signer
