// Hierarchy catalogues as the identity file (XML, first byte even) and the service (JSON, first byte
// odd) carry them, with the mask and pattern checks of every field. Patterns come from the service:
// none may take long or crash.
#include <cstdint>
#include <exception>
#include <pugixml.hpp>
#include <regex>
#include <string>

#include "FuzzRoot.h"
#include "ServiceAnswer.h"
#include "zentrak/model/Hierarchy.h"

namespace {

void check(const zentrak::model::HierarchyList& list, const std::u16string& typed) {
    using namespace zentrak::model;
    for (const Hierarchy& hierarchy : list.hierarchies) {
        Hierarchy::checkMasks(hierarchy, std::vector<std::u16string>(hierarchy.Fields.size(), typed));
        try {
            Hierarchy::isValidIdentity(hierarchy,
                                       std::vector<std::u16string>(hierarchy.Fields.size(), typed));
        } catch (const std::regex_error&) {
            // a pattern that is refused
        }
        for (const Field& field : hierarchy.Fields) {
            try {
                Field::matchesRegex(field, field.Mask);
            } catch (const std::regex_error&) {
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zentrak::model;
    zentrak::fuzz::fuzzRoot();
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::u16string typed = u"123.456.789-09";
    if (data[0] % 2 == 0) {
        pugi::xml_document document;
        if (!document.load_buffer(text.data(), text.size())) return 0;
        HierarchyList list = HierarchyList::fromXml(document.first_child());
        check(list, typed);
        pugi::xml_document written;
        HierarchyList::toXml(list, written.append_child("Hierarchies"));
    } else {
        Json::Value answer;
        std::string errors;
        if (!parseServiceAnswer(text, answer, errors)) return 0;
        try {
            check(HierarchyList::fromJson(answer), typed);
        } catch (const std::exception&) {
            // an answer of the wrong shape or text the converter refuses
        }
    }
    return 0;
}
