// Feeds arbitrary bytes to the XML document parser, all of them, as a file
// is read (so zero bytes and UTF-16 documents reach the parser).
//
// A text that parses must serialise into a document that parses again and
// serialises to the same text, whenever the tree's names can be written at
// all (names are never escaped, and narrowing may turn a non-ASCII name into
// anything). Every parsed tree is also evaluated as a rule, which must either
// give a value or report a malformed rule.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "../tests/support/memory_file.h"
#include "corvex/xml/xml_boolean_expression.h"
#include "corvex/xml/xml_handler_base.h"
#include "corvex/xml/xml_handler_parser.h"

namespace {

bool isNameByte(unsigned char c, bool first) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':') return true;
    return !first && ((c >= '0' && c <= '9') || c == '-' || c == '.');
}

bool isWritableName(const std::string& name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!isNameByte(static_cast<unsigned char>(name[i]), i == 0)) return false;
    }
    return true;
}

// True when every element and attribute name can be written back as it is
// held and no element has two attributes of the same name.
bool isWritable(const Xml::XmlHandlerElement& element) {
    if (!isWritableName(element.getName())) return false;
    std::set<std::string> seen;
    for (const auto* attribute : element.getAttributes()) {
        if (!isWritableName(attribute->getName()) || !seen.insert(attribute->getName()).second) return false;
    }
    for (const auto* child : element.getChildren()) {
        if (!isWritable(*child)) return false;
    }
    return true;
}

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s\n---\n%s\n---\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    testsupport::MemoryFile file(data, size);
    Xml::XmlHandlerBase document;
    try {
        document.parse(file);
    } catch (const Xml::XmlHandlerParser::FailedParseException&) {
        if (!document.getElement("/").isEmpty()) fail("failed parse left a tree", input);
        return 0;
    }

    Xml::XmlHandlerElement& root = document.getElement("/");
    if (isWritable(root)) {
        const std::string written = document.toString();
        Xml::XmlHandlerBase reread;
        try {
            reread.parse(written);
        } catch (const Xml::XmlHandlerParser::FailedParseException& e) {
            fail(e.what(), written);
        }
        if (reread.toString() != written) fail("serialised document changed on reading back", written);
    }

    Xml::XmlBooleanExpression rule(&root);
    try {
        rule.evaluate();
    } catch (const Xml::XmlBooleanExpression::MalformedExpressionException&) {
    }
    return 0;
}
