// The identity file: read as the loader reads it (no hierarchy refresh), then written back.
#include <cstdint>
#include <exception>
#include <pugixml.hpp>

#include "FuzzRoot.h"
#include "zentrak/model/HierarchyRefresh.h"
#include "zentrak/model/Zentrak.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zentrak::fuzz::fuzzRoot();
    // The lambda runs once per process, passing nullptr to setHierarchyRefresh before any fromXml
    // so that reading never refreshes hierarchies.
    static const bool noRefresh = [] {
        zentrak::model::setHierarchyRefresh(nullptr);
        return true;
    }();
    (void)noRefresh;
    pugi::xml_document document;
    // Input that is not well-formed XML ends the run at once.
    if (!document.load_buffer(data, size)) return 0;
    try {
        bool changed = false;
        // child("Zentrak") yields an empty node when the element is missing, and fromXml is called
        // with it anyway.
        const auto zentrak = zentrak::model::Zentrak::fromXml(document.child("Zentrak"), changed);
        pugi::xml_document written;
        pugi::xml_node root = written.append_child("Zentrak");
        // Writing back exercises the toXml methods on whatever fromXml accepted; the written
        // document is never compared with the input.
        zentrak::model::DesktopInfo::toXml(zentrak->DesktopInfo, root.append_child("DesktopInfo"));
        for (const auto& installation : zentrak->PavistoInstallations)
            zentrak::model::PavistoInstallation::toXml(installation,
                                                       root.append_child("PavistoInstallation"));
        for (const auto& installation : zentrak->LumoraInstallations)
            zentrak::model::LumoraInstallation::toXml(*installation, root.append_child("LumoraInstallation"));
        zentrak->keyReferences();
    } catch (const std::exception&) {
        // refused as the loader refuses it
    }
    return 0;
}
