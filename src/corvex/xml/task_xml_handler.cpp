/*
 * Holds a package's TASK document and refuses one it cannot read clearly. Both parse methods let
 * the base class replace the tree and then run validate(), which throws when a read-once element
 * is repeated or the online value is missing or empty. A new object starts with the built-in
 * document, so canRunOnline() has an answer before any file is read.
 */
#include "corvex/xml/task_xml_handler.h"

#include "corvex/runtime/text_helpers.h"

namespace Corvex {
namespace {

const char kOnlinePath[] = "installation/install/install_caps/online";

// The elements the document is read by, each taken as the first of its
// name: a second one would say something else that is never read.
const char* const kReadOnce[] = {"installation",  "installation/install",     "installation/install/install_caps",
                                 "dependencies", "dependencies/description", "dependencies/restrictions"};

}  // namespace

const char* const TaskXmlHandler::kDefaultDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<task>\n"
    "  <installation>\n"
    "    <install>\n"
    "      <install_caps online=\"yes\"/>\n"
    "    </install>\n"
    "  </installation>\n"
    "</task>\n";

// This parse validates too, so the built-in text must itself state the online value, or no object
// could be constructed.
TaskXmlHandler::TaskXmlHandler() { TaskXmlHandler::parse(kDefaultDocument); }

void TaskXmlHandler::parse(FileManager::FileInterface& file) {
    Xml::XmlHandlerBase::parse(file);
    validate();
}

void TaskXmlHandler::parse(const std::string& text) {
    Xml::XmlHandlerBase::parse(text);
    validate();
}

void TaskXmlHandler::validate() const {
    const Xml::XmlHandlerElement& root = getElement("/");
    for (const char* path : kReadOnce) {
        // Index 1 applies to the last path component only; its parents are the first of their
        // name. A second install is therefore looked for inside the first installation, and a
        // second installation by its own entry.
        if (!root.hasElement(path, 1)) continue;
        const auto first = static_cast<std::uint64_t>(root.getElement(path, 0).getLine());
        const auto second = static_cast<std::uint64_t>(root.getElement(path, 1).getLine());
        throw AmbiguousTagException(__FILE__, __LINE__)
            << "Element At: " << path << " stands at lines " << first << " and " << second;
    }
    if (!root.hasAttribute(kOnlinePath) || root.getAttributeValue(kOnlinePath).empty()) {
        throw InvalidOrMissingTagException(__FILE__, __LINE__) << "Attribute Value At: " << kOnlinePath;
    }
}

bool TaskXmlHandler::canRunOnline() const {
    return toUpper(Xml::getAttributeValueAs<std::string>(getElement("/"), kOnlinePath)) == "YES";
}

}  // namespace Corvex
