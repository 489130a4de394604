/*
 * Fills one element tree from an open file, a text or a range of bytes, and answers path queries
 * from it. load() opens a file and hands it to the virtual parse(file), so a subclass's checks run
 * as well. Each parse fills the same root_, so references to child elements must not be kept
 * across one.
 */
#include "corvex/xml/xml_handler_base.h"

#include "corvex/runtime/text_helpers.h"
#include "corvex/xml/xml_handler_parser.h"

namespace Xml {

XmlHandlerBase::~XmlHandlerBase() { root_.clear(); }

void XmlHandlerBase::parse(FileManager::FileInterface& file) {
    if (!file.isOpen()) throw InvalidXmlFileException(__FILE__, __LINE__) << "Failed to open XML file";
    XmlHandlerParser parser;
    parser.parse(&file, root_);
}

void XmlHandlerBase::parse(const std::string& text) {
    XmlHandlerParser parser;
    parser.parse(std::string_view(text.c_str()), root_);
}

void XmlHandlerBase::parseBytes(std::string_view bytes) {
    XmlHandlerParser parser;
    parser.parse(bytes, root_);
}

void XmlHandlerBase::load(const std::string& path, bool followLinks) {
    FileManager::FileHandler file(path.c_str(), FileManager::ModeRead);
    if (!file.openForReading(path.c_str(), kLargestDocument, followLinks)) {
        throw InvalidXmlFileException(__FILE__, __LINE__)
            << Corvex::escapeControlCharacters(path) << " cannot be read: " << file.getLastErrorText();
    }
    try {
        parse(file);
    } catch (...) {
        // Closes the file on a failed parse or validation too, then passes the same exception on
        // to the caller.
        file.close();
        throw;
    }
    file.close();
}

XmlHandlerElement& XmlHandlerBase::getElement(std::string_view path) const { return root_.getElement(path, 0); }

XmlHandlerElement XmlHandlerBase::getElementCopy(std::string_view path) const { return getElement(path); }

std::string XmlHandlerBase::toString() const { return root_.toString(); }

}  // namespace Xml
