// The DesktopInfo element of the identity file.
#include <pugixml.hpp>

#include "XmlText.h"
#include "zentrak/model/DesktopInfo.h"

namespace zentrak::model {

// Reads the four texts by the same child names that toXml writes, so a saved DesktopInfo reads
// back field for field.
DesktopInfo DesktopInfo::fromXml(const pugi::xml_node& element) {
    DesktopInfo info;
    info.InstallationName = xml::childText(element, "InstallationName");
    info.OperatingSystem = xml::childText(element, "OperatingSystem");
    info.UserName = xml::childText(element, "UserName");
    info.DomainName = xml::childText(element, "DomainName");
    return info;
}

// Appends one child per field. fromXml looks each child up by name, so reading does not rely on
// this order.
void DesktopInfo::toXml(const DesktopInfo& info, pugi::xml_node element) {
    xml::appendText(element, "InstallationName", info.InstallationName);
    xml::appendText(element, "OperatingSystem", info.OperatingSystem);
    xml::appendText(element, "UserName", info.UserName);
    xml::appendText(element, "DomainName", info.DomainName);
}

}  // namespace zentrak::model
