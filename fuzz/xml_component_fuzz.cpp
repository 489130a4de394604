// Feeds arbitrary bytes to the component document reader, all of them, as
// the installer reads the package's file.
//
// A document that passes the validation must give a component name that
// stays inside its folder. When it also names a type, an English alt name
// and a version, the discovery document written for it (without devices,
// with the file name and English name as a user option) must read back as a
// selection document that gives that option back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/support/memory_file.h"
#include "corvex/xml/component_xml_handler.h"
#include "corvex/xml/discovery_xml_handler.h"
#include "corvex/xml/selection_xml_handler.h"
#include "corvex/xml/xml_handler_parser.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s\n---\n%s\n---\n", what, text.c_str());
    std::abort();
}

std::string componentName(std::string fileName) {
    const std::size_t dot = fileName.rfind('.');
    if (dot != std::string::npos) fileName.resize(dot);
    return fileName.empty() ? std::string("Component") : fileName;
}

// Texts that survive writing and reading: no control characters but tab,
// line feed and carriage return (the writer puts "?" for the others).
bool isWritableText(const std::string& text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    testsupport::MemoryFile file(data, size);
    Corvex::ComponentXmlHandler component;
    try {
        component.parse(file);
    } catch (const Xml::XmlHandlerParser::FailedParseException&) {
        return 0;
    } catch (const Xml::XmlHandlerBase::InvalidOrMissingTagException&) {
        return 0;
    }

    const std::string name = componentName(component.getFileName());
    if (name.find_first_of("\\/:") != std::string::npos || name.find("..") != std::string::npos) {
        fail("unsafe component name accepted", input);
    }
    (void)component.hasFixedCategory();
    (void)component.getLocalizedName("en");

    const std::string optionName = component.getFileName();
    const std::string optionValue = component.getLocalizedName("en");
    std::string written;
    try {
        Corvex::DiscoveryXmlHandler discovery(component);
        discovery.addUserOption(optionName, optionValue);
        discovery.generate();
        written = discovery.toString();
    } catch (const Corvex::DiscoveryXmlHandler::ComponentXmlHandlerMissingTagException&) {
        return 0;
    }

    Corvex::SelectionXmlHandler selection;
    try {
        selection.parse(written);
    } catch (const std::exception& e) {
        fail(e.what(), written);
    }
    if (component.hasFixedCategory()) {
        if (!selection.getUserOptions().empty()) fail("user options in the fixed category", written);
    } else if (isWritableText(optionName) && isWritableText(optionValue)) {
        if (selection.getUserOptions().size() != 1 || selection.getUserOptions()[0].first != optionName ||
            selection.getUserOptions()[0].second != optionValue) {
            fail("user option changed on reading back", written);
        }
    }
    return 0;
}
