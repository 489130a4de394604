/*
 * Turns XML text into an element tree by letting Expat drive three callbacks while a stack holds
 * the elements still open. A start tag fills the root or appends a child to the top of the stack,
 * character data is added to the element on top, and an end tag pops it. Text from a file is read
 * whole and takes the same path as text in memory. When Expat reports an error, its code and
 * position are turned into a message with an excerpt, the tree is cleared and an exception is
 * thrown.
 */
#include "corvex/xml/xml_handler_parser.h"

#include <climits>

namespace Xml {
namespace {

// One byte per 16-bit unit: the low 8 bits.
std::string narrow(const XML_Char* text) {
    std::string out;
    if (!text) return out;
    // Units above 0xFF lose their high byte: U+0141 comes out as 0x41, the letter A.
    for (; *text; ++text) out += static_cast<char>(static_cast<unsigned>(*text) & 0xFFu);
    return out;
}

// Expat's character data has no terminating zero, so the length alone bounds the loop.
std::string narrow(const XML_Char* text, int length) {
    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) out += static_cast<char>(static_cast<unsigned>(text[i]) & 0xFFu);
    return out;
}

// Expat's own texts (error strings) are narrow or wide depending on its build.
std::string narrowLChar(const XML_LChar* text) {
    std::string out;
    if (!text) return out;
    for (; *text; ++text) out += static_cast<char>(static_cast<unsigned>(*text) & 0xFFu);
    return out;
}

// Gives one view more than there are newlines, so "a\n" yields "a" and an empty line. The views
// point into the text, which must outlive them.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

XmlHandlerParser::~XmlHandlerParser() {
    if (parser_) XML_ParserFree(parser_);
    parser_ = nullptr;
    // The elements on the stack belong to the tree and are not deleted here.
    stack_.clear();
}

void XmlHandlerParser::reset() {
    if (parser_) XML_ParserFree(parser_);
    parser_ = nullptr;
    stack_.clear();
    root_ = nullptr;
}

std::string XmlHandlerParser::excerpt(std::string_view text, long line, long column) {
    if (line < 1 || column < 1) return {};
    const auto lines = splitLines(text);
    const auto l = static_cast<std::size_t>(line);
    const auto c = static_cast<std::size_t>(column);
    // A column equal to the line's length is still accepted and puts the caret under the last
    // character.
    if (l > lines.size() || lines[l - 1].size() < c) return {};
    std::string out;
    if (l > 1 && !lines[l - 2].empty()) {
        out += lines[l - 2];
        out += '\n';
    }
    out += lines[l - 1];
    out += '\n';
    // Column 4 gives three spaces, then the caret.
    out.append(c - 1, ' ');
    out += "^\n";
    if (l < lines.size() && !lines[l].empty()) {
        out += lines[l];
        out += '\n';
    }
    return out;
}

void XmlHandlerParser::parse(std::string_view text, XmlHandlerElement& root) {
    reset();
    parser_ = XML_ParserCreate(nullptr);
    if (!parser_) throw std::bad_alloc();
    // The static callbacks get this pointer back as their user data and reach the object through
    // it.
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &XmlHandlerParser::onStartElement, &XmlHandlerParser::onEndElement);
    XML_SetCharacterDataHandler(parser_, &XmlHandlerParser::onCharacterData);

    root.clear();
    root_ = &root;

    // One call with the whole text; a text beyond what one call can take
    // goes in as few pieces as needed, the last one final.
    XML_Status status = XML_STATUS_OK;
    std::string_view rest = text;
    do {
        // XML_Parse takes its length as an int. A text of INT_MAX + 5 bytes goes as INT_MAX bytes,
        // not final, then 5 bytes, final. An empty text still makes one final call, which lets
        // Expat report that there is no element.
        const std::size_t piece = rest.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : rest.size();
        const bool final = piece == rest.size();
        status = XML_Parse(parser_, rest.data(), static_cast<int>(piece), final ? 1 : 0);
        rest.remove_prefix(piece);
    } while (status == XML_STATUS_OK && !rest.empty());
    if (status == XML_STATUS_OK) return;

    // Code and position must be read before reset() frees the parser.
    const XML_Error code = XML_GetErrorCode(parser_);
    const XML_LChar* codeText = XML_ErrorString(code);
    const XML_Size line = XML_GetCurrentLineNumber(parser_);
    const XML_Size column = XML_GetCurrentColumnNumber(parser_);

    // No location: the failure is the document's, not this code's.
    FailedParseException failure("", -1);
    failure << "Error Code: " << std::to_string(static_cast<int>(code)) << "("
            << (codeText ? narrowLChar(codeText) : std::string("UNKNOWN_ERROR")) << ")"
            << " at line " << std::to_string(line) << ", at column " << std::to_string(column) << "\n"
            << excerpt(text, line > LONG_MAX ? 0 : static_cast<long>(line),
                       column > LONG_MAX ? 0 : static_cast<long>(column));
    // Drops the pointers into the tree before clear() deletes the elements they point to.
    reset();
    root.clear();
    throw FailedParseException(failure);
}

void XmlHandlerParser::parse(FileManager::FileInterface* file, XmlHandlerElement& root) {
    if (!file || !file->isOpen()) {
        throw FailedParseException(__FILE__, __LINE__)
            << "Invalid/Closed file handler path=" << (file ? file->getPath() : std::string("0"));
    }
    const std::int64_t position = file->tell();
    file->rewind();
    const std::string text = file->readAll();
    try {
        parse(std::string_view(text), root);
    } catch (...) {
        // Catches everything only to put the position back; the exception goes on unchanged.
        file->seek(position, 1);
        throw;
    }
    file->seek(position, 1);
}

void XmlHandlerParser::startElement(const XML_Char* name, const XML_Char** attributes) {
    if (!name || !root_) return;
    XmlHandlerElement* current = nullptr;
    // An empty stack means the document element, which fills the caller's root instead of adding a
    // child.
    if (stack_.empty()) {
        root_->setName(narrow(name));
        current = root_;
    } else {
        XmlHandlerElement* parent = stack_.back();
        // Text seen before the first child is dropped.
        parent->setValue("");
        current = parent->addElement(narrow(name), "");
        // The parent is then pushed a second time, so the pop in endElement() still pairs with
        // this start tag.
        if (!current) current = parent;  // a tree that takes no children
    }
    if (current != &XmlHandlerElement::nullElement()) current->line_ = static_cast<unsigned long>(XML_GetCurrentLineNumber(parser_));
    if (attributes) {
        // Expat passes names and values alternately, ended by a null name.
        for (const XML_Char** pair = attributes; pair[0]; pair += 2) {
            current->addAttribute(narrow(pair[0]), narrow(pair[1]));
        }
    }
    stack_.push_back(current);
}

void XmlHandlerParser::endElement() {
    if (!stack_.empty()) stack_.pop_back();
}

void XmlHandlerParser::characterData(const XML_Char* data, int length) {
    if (!data || length <= 0 || !root_) return;
    XmlHandlerElement* target = stack_.empty() ? root_ : stack_.back();
    // Text after a first child is ignored, so <a>x<b/>y</a> leaves a with child b and no text.
    if (!target->children_.empty() || target == &XmlHandlerElement::nullElement()) return;
    // Appended in place: Expat may deliver one long text in many pieces.
    const std::string piece = narrow(data, length);
    target->value_ += piece;
    for (int i = 0; i < length; ++i) {
        // Tested on the original units, because a narrowed U+0141 would pass for ASCII.
        if (static_cast<unsigned>(data[i]) > 0x7Fu) target->valueAscii_ = false;
    }
}

void XMLCALL XmlHandlerParser::onStartElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    static_cast<XmlHandlerParser*>(userData)->startElement(name, attributes);
}

void XMLCALL XmlHandlerParser::onEndElement(void* userData, const XML_Char*) {
    static_cast<XmlHandlerParser*>(userData)->endElement();
}

void XMLCALL XmlHandlerParser::onCharacterData(void* userData, const XML_Char* data, int length) {
    static_cast<XmlHandlerParser*>(userData)->characterData(data, length);
}

}  // namespace Xml
