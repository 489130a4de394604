#include "corvex/xml/xml_handler_base.h"

#include "corvex/xml/xml_handler_parser.h"
#include "platform/files.h"

namespace Xml {
namespace {

// Reads a whole XML file. False when it cannot be opened or read.
bool readXmlFile(const std::string& path, std::string& text) { return platform::readWholeFile(path, text); }

}  // namespace

XmlHandlerBase::~XmlHandlerBase() { root_.clear(); }

void XmlHandlerBase::parse(const std::string& text) {
    XmlHandlerParser parser;
    parser.parse(std::string_view(text.c_str()), root_);
}

void XmlHandlerBase::load(const std::string& path) {
    std::string text;
    if (!readXmlFile(path, text)) {
        throw InvalidXmlFileException(__FILE__, __LINE__) << "Failed to open XML file";
    }
    parse(text);
}

XmlHandlerElement& XmlHandlerBase::getElement(std::string_view path) const { return root_.getElement(path, 0); }

XmlHandlerElement XmlHandlerBase::getElementCopy(std::string_view path) const { return getElement(path); }

std::string XmlHandlerBase::toString() const { return root_.toString(); }

}  // namespace Xml
