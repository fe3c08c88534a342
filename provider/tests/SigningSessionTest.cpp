/*
 * Tests the signing-session functions against the fake service set up by LumoraKeyFixture.
 * interactionState maps the installation's authorization mode, or a phone key's strategy, to a
 * state. openPinOtpSession and openPushSession post a session request and put an opened token in
 * the process-wide cache that findSessionToken reads, and sign sends a signature request carrying
 * a token. Bad states, missing parameters and keys with no identity are refused before any
 * request. The cache keeps a token when the service is unreachable but drops one the service
 * refuses.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "LumoraKeyFixture.h"
#include "zentrak/model/Device.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/provider/SigningSession.h"

namespace zentrak::provider {
namespace {

using model::InteractionState;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using zentrak::testing::LumoraEndpoint;

class SigningSessionTest : public test::LumoraKeyFixture {
protected:
    std::optional<std::u16string> cachedToken() {
        std::optional<std::u16string> token;
        // Reads the process-wide cache for the fixture's wallet key.
        findSessionToken(key(), [&](const std::u16string& found) { token = found; });
        return token;
    }

    model::SessionResult openWithPin(const std::u16string& pin = u"1234") {
        model::SessionResult result;
        // The OTP stays fixed, so callers vary only the PIN.
        openPinOtpSession(key(), result, {{u"pin", pin}, {u"otp", u"123456"}});
        return result;
    }

    void signWith(const std::u16string& token) {
        sign(key(), u"SHA256", hash.data(), hash.size(), output.data(), output.size(),
             {{u"sessionToken", token}});
    }
};

TEST_F(SigningSessionTest, InteractionStateFollowsTheAuthorisationModeIgnoringCase) {
    const struct {
        std::u16string mode;
        InteractionState state;
    } cases[] = {
        {u"push", InteractionState::PROMPT_FOR_PUSH},      {u"PUSH", InteractionState::PROMPT_FOR_PUSH},
        {u"Push", InteractionState::PROMPT_FOR_PUSH},      {u"pushes", InteractionState::NO_USER_INTERACTION},
        {u"", InteractionState::NO_USER_INTERACTION},      {u"local", InteractionState::NO_USER_INTERACTION},
        {u"LOCAL", InteractionState::NO_USER_INTERACTION}, {u"Pavisto", InteractionState::PROMPT_ON_PHONE},
        {u"outro", InteractionState::NO_USER_INTERACTION},
    };
    for (const auto& c : cases) {
        installation.AuthorizationMode = c.mode;
        // Only "push", in any case, gives the push prompt; "pushes", empty and unknown modes fall
        // to no interaction.
        EXPECT_EQ(interactionState(key()), c.state) << model::toNarrow(c.mode);
    }
    model::Device phone;
    // A key whose strategy signs on a phone gets that state, even though the mode left by the loop
    // is "outro".
    const model::KeyReference phoneKey(&phone, key().Certificate, model::pavistoSignatureStrategy);
    EXPECT_EQ(interactionState(phoneKey), InteractionState::PROMPT_ON_PHONE);
}

TEST_F(SigningSessionTest, APinSessionIsCachedAndItsTokenSigns) {
    const model::SessionResult opened = openWithPin();
    ASSERT_TRUE(opened.opened()) << opened.message;
    const auto session = fake.callsTo(LumoraEndpoint::Session).at(0);
    EXPECT_EQ(session.body["pin"], "1234");
    EXPECT_EQ(session.body["otp"], "123456");
    // A PIN session is sent with push set to false and an empty application name.
    EXPECT_EQ(session.body["push"], false);
    EXPECT_EQ(session.body["nomeAplicacaoDesktop"], "");
    // Asserted because the signature below uses the token the cache holds.
    ASSERT_EQ(cachedToken(), opened.token);

    signWith(opened.token);
    EXPECT_TRUE(signedByKey());
}

TEST_F(SigningSessionTest, ARefusedOrOfflineSessionIsReturnedAndNotCached) {
    const model::SessionResult refused = openWithPin(u"9999");
    EXPECT_FALSE(refused.message.empty());
    // A refusal from a reachable service keeps the condition ONLINE and caches nothing.
    EXPECT_EQ(refused.condition, model::NetworkCondition::ONLINE);
    EXPECT_EQ(cachedToken(), std::nullopt);

    // Closing the fake makes it unreachable, so the next open reports OFFLINE.
    fake.close();
    const model::SessionResult offline = openWithPin();
    EXPECT_EQ(offline.condition, model::NetworkCondition::OFFLINE);
    EXPECT_EQ(cachedToken(), std::nullopt);
}

TEST_F(SigningSessionTest, APushSessionCarriesTheApplicationName) {
    model::SessionResult result;
    // Under the mode "local", a push session is refused by its state before any request.
    EXPECT_THAT([&] { openPushSession(key(), result, u"leitor"); },
                ThrowsMessage<model::BaseException>(StrEq("state must be: PROMPT_FOR_PUSH")));
    EXPECT_TRUE(fake.callsTo(LumoraEndpoint::Session).empty());

    installation.AuthorizationMode = u"Push";
    openPushSession(key(), result, u"leitor");
    ASSERT_TRUE(result.opened()) << result.message;
    const auto session = fake.callsTo(LumoraEndpoint::Session).at(0);
    EXPECT_EQ(session.body["push"], true);
    EXPECT_EQ(session.body["pin"], "");
    // The push request carries the application name and an empty PIN.
    EXPECT_EQ(session.body["nomeAplicacaoDesktop"], "leitor");
    EXPECT_EQ(cachedToken(), result.token);
}

TEST_F(SigningSessionTest, RefusedBeforeAnyRequest) {
    model::SessionResult result;
    model::Device phone;
    model::KeyReference phoneKey(&phone, key().Certificate, model::pavistoSignatureStrategy);
    // Given the identity, the key fails on its state and not on a missing ptrZentrak_.
    phoneKey.ptrZentrak_ = key().ptrZentrak_;
    EXPECT_THAT(
        [&] {
            openPinOtpSession(phoneKey, result, {{u"pin", u"1"}, {u"otp", u"2"}});
        },
        ThrowsMessage<model::BaseException>(StrEq("NO_USER_INTERACTION: invalid state")));
    // Signing without a "sessionToken" parameter is refused.
    EXPECT_THAT([&] { sign(key(), u"SHA256", hash.data(), hash.size(), output.data(), output.size(), {}); },
                ThrowsMessage<model::BaseException>(StrEq("'sessionToken' obrigatório como parâmetro")));

    model::KeyReference detached = detachedKey();
    // detachedKey has no ptrZentrak_, so opening and signing both stop at once.
    EXPECT_THAT([&] { openPinOtpSession(detached, result, {}); },
                ThrowsMessage<model::BaseException>(StrEq("ptrZentrak_ not set")));
    EXPECT_THAT(
        [&] { sign(detached, u"SHA256", hash.data(), hash.size(), output.data(), output.size(), {}); },
        ThrowsMessage<model::BaseException>(StrEq("ptrZentrak_ not set")));
    // None of the refusals above reached the service.
    EXPECT_TRUE(fake.callsTo(LumoraEndpoint::Session).empty());
    EXPECT_TRUE(fake.callsTo(LumoraEndpoint::Sign).empty());
}

TEST_F(SigningSessionTest, ATokenThatGotNoAnswerStaysCached) {
    const model::SessionResult opened = openWithPin();
    ASSERT_TRUE(opened.opened()) << opened.message;

    fake.close();
    // Against the closed fake, signing throws the offline message instead of a refusal.
    EXPECT_THAT([&] { signWith(opened.token); },
                ThrowsMessage<model::BaseException>(StrEq("Servidor está offline")));
    EXPECT_EQ(cachedToken(), opened.token) << "the service did not answer";
}

TEST_F(SigningSessionTest, ATokenTheServiceRefusesIsDropped) {
    const model::SessionResult opened = openWithPin();
    ASSERT_TRUE(opened.opened()) << opened.message;
    // Ending the sessions makes the service refuse the token, which throws SignatureRefused and
    // removes the token from the cache.
    fake.endSessions();
    EXPECT_THROW(signWith(opened.token), model::SignatureRefused);
    EXPECT_EQ(cachedToken(), std::nullopt) << "the next signature asks again";
}

}  // namespace
}  // namespace zentrak::provider
