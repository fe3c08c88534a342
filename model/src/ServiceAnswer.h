#pragma once
// Service answers of the wrong shape. The clients read members as the services send them; the JSON
// library raises a Json::Exception when a member is not of the type read, and the transport raises
// UnreadableAnswer for a 2xx answer that is no JSON. An operation run by readingAnswer turns both into
// its own failure result: the service answered (ONLINE), but not what was expected.
#include <json/json.h>

#include <string>
#include <type_traits>

#include "zentrak/model/Exceptions.h"
#include "zentrak/model/NetworkCondition.h"

namespace zentrak::model {

inline const char* const kUnreadableAnswerText = "Impossível interpretar resposta do servidor";
inline const char* const kNotABooleanText = "Value is not convertible to bool.";

// Parses an answer with the reader settings of the services (comments are not collected). Answers
// nested deeper than 64 levels are refused before the reader, which recurses per level, sees them. No
// exception: false with the reason in errors.
bool parseServiceAnswer(const std::string& text, Json::Value& value, std::string& errors);

template <typename Result, typename = void>
struct HasMessage : std::false_type {};
template <typename Result>
struct HasMessage<Result, std::void_t<decltype(std::declval<Result>().message)>> : std::true_type {};

// What a failure says of an answer that the JSON library could not read as expected. A flag sent as
// text keeps the library's own words, which name the fault.
inline std::string wrongShapeReason(const Json::Exception& error) {
    return std::string(error.what()) == kNotABooleanText ? kNotABooleanText : kUnreadableAnswerText;
}

template <typename Result, typename Operation>
Result readingAnswer(Operation&& operation) {
    std::string reason = kUnreadableAnswerText;
    try {
        return operation();
    } catch (const Json::Exception& error) {
        reason = wrongShapeReason(error);
    } catch (const UnreadableAnswer&) {
    }
    Result failed{};
    failed.condition = NetworkCondition::ONLINE;
    if constexpr (HasMessage<Result>::value) failed.message = reason;
    return failed;
}

// For operations that fail by raising: an answer of the wrong shape raises BaseException with the
// reason above instead of the JSON library's exception.
template <typename Operation>
auto readingAnswerOrRaise(Operation&& operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (const Json::Exception& error) {
        throw BaseException(wrongShapeReason(error));
    }
}

}  // namespace zentrak::model
