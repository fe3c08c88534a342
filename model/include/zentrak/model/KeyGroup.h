#pragma once
// A group of remote keys: a phone (Device) or a Lumora account (Wallet).
#include <string>

namespace zentrak::model {

enum class KeyGroupType {
    CLOUD = 0,
    SMARTPHONE = 1,
};

class KeyGroup {
public:
    virtual std::u16string displayName() const = 0;
    // The code that the services know this computer by for this group.
    virtual std::u16string desktopCode() const = 0;
    virtual std::u16string authorizationMode() const = 0;
    virtual void setAuthorizationMode(const std::u16string& mode) = 0;
    virtual KeyGroupType groupType() const = 0;

protected:
    // A group is always destroyed through its own type's shared pointer.
    ~KeyGroup() = default;
};

}  // namespace zentrak::model
