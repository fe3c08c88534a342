#pragma once
// The description of this computer that its registrations carry.
#include <string>

namespace pugi {
class xml_node;
}

namespace zentrak::model {

struct DesktopInfo {
    std::u16string InstallationName;  // the computer's NetBIOS name
    std::u16string OperatingSystem;   // windowsVersionName()
    std::u16string UserName;          // the user that runs the program
    std::u16string DomainName;        // the computer's DNS domain

    // The running host; a name that cannot be read is "Não identificado".
    static DesktopInfo current();

    // The DesktopInfo element of the identity file (defined with the identity file, in zentrak_model).
    static DesktopInfo fromXml(const pugi::xml_node& element);
    static void toXml(const DesktopInfo& info, pugi::xml_node element);
};

}  // namespace zentrak::model
