#pragma once
// Fills an element tree from XML text with Expat (16-bit characters). Every
// text Expat reports is narrowed to one byte per 16-bit unit, keeping the
// low 8 bits, without any code-page conversion.
#include <expat.h>

#include <string>
#include <string_view>
#include <vector>

#include "corvex/runtime/file_handler.h"
#include "corvex/runtime/runtime_exception_base.h"
#include "corvex/xml/xml_handler_element.h"

namespace Xml {

class XmlHandlerParser {
public:
    CORVEX_RUNTIME_EXCEPTION(FailedParseException, Corvex::RuntimeExceptionBase, "Failed to parse XML data");

    XmlHandlerParser() = default;
    XmlHandlerParser(const XmlHandlerParser&) = delete;
    XmlHandlerParser& operator=(const XmlHandlerParser&) = delete;
    virtual ~XmlHandlerParser();

    // Parses the whole text in one call into root (cleared first). On a parse
    // error root is left cleared and FailedParseException is thrown.
    void parse(std::string_view text, XmlHandlerElement& root);
    // Parses the whole content of an open file, from its start; the file's
    // position is put back afterwards, also when the parse fails.
    void parse(FileManager::FileInterface* file, XmlHandlerElement& root);

    // The part of a parse-error detail that shows the failing line with a
    // caret under the column, and the lines around it.
    static std::string excerpt(std::string_view text, long line, long column);

protected:
    virtual void startElement(const XML_Char* name, const XML_Char** attributes);
    virtual void endElement();
    virtual void characterData(const XML_Char* data, int length);

private:
    static void XMLCALL onStartElement(void* userData, const XML_Char* name, const XML_Char** attributes);
    static void XMLCALL onEndElement(void* userData, const XML_Char* name);
    static void XMLCALL onCharacterData(void* userData, const XML_Char* data, int length);
    void reset();

    XML_Parser parser_ = nullptr;
    XmlHandlerElement* root_ = nullptr;
    std::vector<XmlHandlerElement*> stack_;
};

}  // namespace Xml
