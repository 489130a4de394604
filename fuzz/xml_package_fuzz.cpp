// Feeds arbitrary bytes, as a file of the package, to the readers of its
// other XML documents: the TASK document reader, and the legacy installer's
// reader with what it reads from it (the package definition, top element
// tvk_package, and install.xml, top element tvk_install) over a simulated
// machine of today's and of an old system version.
//
// The legacy tree keeps its own rules: a document that does not load leaves
// no tree, every node's parent is the node it is listed under, a text node
// has no children and never begins with white space, and the lookups find
// the first child of a name. Texts handed out through a caller's buffer
// stay inside the size given. A TASK document that passes the validation
// runs online exactly when its online capability's first word is "yes".
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>


#include "../tests/support/memory_file.h"
#include "corvex/legacy/base_component.h"
#include "corvex/legacy/tvk_xml_reader.h"
#include "corvex/xml/task_xml_handler.h"
#include "corvex/xml/xml_handler_parser.h"
#include "platform/simulated_machine.h"
#include "platform/text.h"
#include "scratch_file.h"
#include "sim/machine.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s\n---\n%s\n---\n", what, text.c_str());
    std::abort();
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }

// Where the input is written for the readers that take a path.
const std::u16string& inputPath() {
    static const std::u16string path = platform::fromUtf8(scratchFile("xml_package_fuzz", ".xml").string());
    return path;
}

void writeInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(platform::toUtf8(inputPath()).c_str(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) fail("cannot write the input", "");
}

std::shared_ptr<sim::Machine> machine(const char* json) {
    std::string error;
    auto loaded = sim::Machine::fromJson(json, error);
    if (!loaded) fail("the machine does not load", error);
    return loaded;
}

void checkLegacyTree(const std::string& input) {
    CTvkXMLReader reader;
    const int status = reader.Load(inputPath().c_str());
    if (status != kXmlLoadOk) {
        if (status != kXmlLoadFailed && status != kXmlLoadNotWellFormed) fail("unexpected load status", input);
        if (reader.IsLoaded() || (reader.GetRoot() && reader.GetRoot()->GetFirstChild()))
            fail("a failed load left a tree", input);
        if (reader.FindChild(nullptr, u"tvk_package")) fail("a lookup found something in no tree", input);
        return;
    }
    std::vector<const CTvkXMLNode*> pending{reader.GetRoot()};
    while (!pending.empty()) {
        const CTvkXMLNode* node = pending.back();
        pending.pop_back();
        if (node->GetType() == kXmlNodeText) {
            if (node->GetFirstChild()) fail("a text node with children", input);
            const char16_t* text = node->GetText();
            if (!text) fail("a text node without text", input);
            if (std::u16string_view(node->GetName()) == u"#TEXT" && isBlank(text[0]))
                fail("a text node that begins with white space", input);
        } else if (node->GetType() != kXmlNodeElement) {
            fail("a node of no kind", input);
        }
        for (const CTvkXMLNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
            if (child->GetParent() != node) fail("a child of another parent", input);
            if (node->FindChildByName(child->GetName()) != reader.FindChild(node, child->GetName()))
                fail("the two lookups disagree", input);
            pending.push_back(child);
        }
    }
}

// Calls a getter with a buffer of size characters inside a larger one and
// checks that nothing beyond size changed.
template <class Getter>
void checkBounded(const std::string& input, Getter get) {
    for (std::uint32_t size : {0u, 1u, 5u, 64u}) {
        std::vector<char16_t> buffer(size + 16, u'#');
        const int answer = get(buffer.data(), size);
        for (std::size_t i = size; i < buffer.size(); ++i)
            if (buffer[i] != u'#') fail("a text written beyond the buffer", input);
        if (answer && (size == 0 || std::char_traits<char16_t>::find(buffer.data(), size, u'\0') == nullptr))
            fail("a text answered without its end inside the buffer", input);
    }
}

void checkComponent(const std::string& input) {
    CBaseComponent component;
    component.ReadPackageDefinition(inputPath().c_str());
    for (const char16_t* language : {u"en", u"ja", static_cast<const char16_t*>(nullptr)}) {
        checkBounded(input, [&](char16_t* b, std::uint32_t n) { return component.GetName(b, n, language); });
        checkBounded(input, [&](char16_t* b, std::uint32_t n) { return component.GetDescription(b, n, language); });
    }
    checkBounded(input, [&](char16_t* b, std::uint32_t n) { return component.GetNewVersion(b, n); });
    checkBounded(input, [&](char16_t* b, std::uint32_t n) { return component.GetCurrentVersion(b, n); });
    (void)component.IsOSSupported();
    component.ReadInstallXml(inputPath().c_str());
}

void checkTask(const std::uint8_t* data, std::size_t size, const std::string& input) {
    testsupport::MemoryFile file(data, size);
    Corvex::TaskXmlHandler task;
    try {
        task.parse(file);
    } catch (const Xml::XmlHandlerParser::FailedParseException&) {
        return;
    } catch (const Xml::XmlHandlerBase::InvalidOrMissingTagException&) {
        if (task.canRunOnline()) fail("a refused TASK document runs online", input);
        return;
    }
    const std::string online =
        task.getElement("/").getAttributeValue("installation/install/install_caps/online");
    std::size_t first = 0;
    while (first < online.size() && std::isspace(static_cast<unsigned char>(online[first]))) ++first;
    std::string word;
    for (std::size_t i = first; i < online.size() && !std::isspace(static_cast<unsigned char>(online[i])); ++i)
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(online[i])));
    if (task.canRunOnline() != (word == "YES")) fail("online capability read wrongly", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::shared_ptr<sim::Machine> today = machine("{}");
    static const std::shared_ptr<sim::Machine> old = machine(R"({"os": {"major": 5, "minor": 2}})");
    const std::string input(reinterpret_cast<const char*>(data), size);
    writeInput(data, size);

    checkLegacyTree(input);
    for (const auto& system : {today, old}) {
        platform::useSimulatedMachine(system);
        checkComponent(input);
    }
    checkTask(data, size, input);
    return 0;
}
