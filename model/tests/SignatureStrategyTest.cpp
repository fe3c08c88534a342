/*
 * Unit tests for two plain model types. A default SessionResult is opened, and either a message or
 * an OFFLINE condition makes it not opened. The two UserAuthentication credential kinds can be
 * told apart by dynamic_cast through the base pointer.
 */
#include <gtest/gtest.h>

#include <memory>

#include "zentrak/model/SignatureStrategy.h"

namespace zentrak::model {
namespace {

TEST(SessionResultTest, OpenedOnlyOnlineWithoutMessage) {
    SessionResult result;
    EXPECT_TRUE(result.opened());
    result.message = "PIN inválido";
    EXPECT_FALSE(result.opened());
    // The message is cleared first, so only the OFFLINE condition makes opened() false.
    result.message.clear();
    result.condition = NetworkCondition::OFFLINE;
    EXPECT_FALSE(result.opened());
}

TEST(UserAuthenticationTest, CredentialsAreToldApartThroughTheBase) {
    std::unique_ptr<UserAuthentication> otp =
        std::make_unique<PasswordAndOtpAuthentication>(u"dc", u"key", u"1234", u"987654", u"Zentrak", true);
    std::unique_ptr<UserAuthentication> token =
        std::make_unique<SessionTokenAuthentication>(u"dc", u"key", u"t");
    ASSERT_NE(dynamic_cast<PasswordAndOtpAuthentication*>(otp.get()), nullptr);
    EXPECT_TRUE(dynamic_cast<PasswordAndOtpAuthentication*>(otp.get())->push);
    // A session-token credential does not cast to the password-and-OTP type, which is how
    // base-pointer code tells them apart.
    EXPECT_EQ(dynamic_cast<PasswordAndOtpAuthentication*>(token.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SessionTokenAuthentication*>(token.get())->sessionToken, u"t");
    EXPECT_EQ(token->installationKeyName, u"key");
}

}  // namespace
}  // namespace zentrak::model
