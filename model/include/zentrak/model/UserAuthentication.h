#pragma once
// The credentials that a signing call hands to a signature strategy. The caller creates the object,
// passes it by pointer and deletes it after the call.
#include <string>

namespace zentrak::model {

class UserAuthentication {
public:
    UserAuthentication(std::u16string desktopCode, std::u16string installationKeyName)
        : desktopCode(std::move(desktopCode)), installationKeyName(std::move(installationKeyName)) {}
    virtual ~UserAuthentication() = default;

    std::u16string desktopCode;          // of the key group
    std::u16string installationKeyName;  // the identity's PrivateKeyReference: the key that signs requests
};

// A Lumora PIN and one-time password, to open a signing session.
class PasswordAndOtpAuthentication : public UserAuthentication {
public:
    PasswordAndOtpAuthentication(std::u16string desktopCode, std::u16string installationKeyName,
                                 std::u16string pin, std::u16string otp, std::u16string applicationName,
                                 bool push)
        : UserAuthentication(std::move(desktopCode), std::move(installationKeyName)),
          pin(std::move(pin)),
          otp(std::move(otp)),
          applicationName(std::move(applicationName)),
          push(push) {}
    ~PasswordAndOtpAuthentication() override = default;

    std::u16string pin;
    std::u16string otp;
    std::u16string applicationName;  // sent as "nomeAplicacaoDesktop"
    bool push;
};

// An open Lumora signing session.
class SessionTokenAuthentication : public UserAuthentication {
public:
    SessionTokenAuthentication(std::u16string desktopCode, std::u16string installationKeyName,
                               std::u16string sessionToken)
        : UserAuthentication(std::move(desktopCode), std::move(installationKeyName)),
          sessionToken(std::move(sessionToken)) {}
    ~SessionTokenAuthentication() override = default;

    std::u16string sessionToken;
};

}  // namespace zentrak::model
