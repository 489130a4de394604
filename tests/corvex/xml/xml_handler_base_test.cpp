#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "corvex/xml/xml_handler_base.h"
#include "corvex/xml/xml_handler_parser.h"
#include "memory_file.h"
#include "scratch_dir.h"

namespace {

using Xml::XmlHandlerBase;
using Xml::XmlHandlerElement;
using Xml::XmlHandlerParser;

void writeFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// The what() text of the parse failure for a document.
std::string parseFailure(const std::string& text) {
    XmlHandlerBase doc;
    try {
        doc.parse(text);
    } catch (const XmlHandlerParser::FailedParseException& e) {
        return e.what();
    }
    return "(parsed)";
}

TEST(XmlHandlerBase, BuildsTheTreeBelowTheDocumentElement) {
    XmlHandlerBase doc;
    doc.parse("<?xml version=\"1.0\"?>\n<!-- note -->\n<a x=\"1\">  <b>t</b>\n  <c/> </a>");
    XmlHandlerElement& root = doc.getElement("/");
    EXPECT_EQ(root.getName(), "a");
    EXPECT_EQ(root.getValue(), "");
    EXPECT_EQ(root.getAttributeValue("x"), "1");
    ASSERT_EQ(root.getChildren().size(), 2u);
    EXPECT_EQ(doc.getElement("b").getValue(), "t");
    EXPECT_TRUE(doc.getElement("/c").isEmpty());
    EXPECT_EQ(doc.getElementCopy("b").getValue(), "t");
    EXPECT_EQ(doc.toString(), "<a x=\"1\">\n\t<b>t</b>\n\t<c />\n</a>\n");
}

TEST(XmlHandlerBase, TextBesideChildrenIsDroppedAndLeafTextKept) {
    XmlHandlerBase doc;
    doc.parse("<a>head<b/>tail</a>");
    EXPECT_EQ(doc.getElement("/").getValue(), "");
    EXPECT_EQ(doc.getElement("/").getChildren().size(), 1u);

    doc.parse("<a><v>  two\n lines </v></a>");
    EXPECT_EQ(doc.getElement("v").getValue(), "  two\n lines ");
}

TEST(XmlHandlerBase, DecodesReferencesAndNarrowsToOneBytePerUnit) {
    XmlHandlerBase doc;
    doc.parse("<a><e>&lt;&amp;&#62;<![CDATA[<x&y>]]></e>"
              "<u>\xC3\xA9\xE2\x82\xAC</u><n \xC3\xA9=\"\xC3\xA9\"/></a>");
    EXPECT_EQ(doc.getElement("e").getValue(), "<&><x&y>");
    // e-acute is E9h; the euro sign U+20AC keeps its low byte ACh.
    EXPECT_EQ(doc.getElement("u").getValue(), "\xE9\xAC");
    EXPECT_EQ(doc.getElement("n").getAttributeValue("\xE9"), "\xE9");
}

// The tree keeps where each element stood and whether its text held more
// than its bytes now tell: a reader can name a line, and can tell a value
// cut to its characters' low bytes from one written in ASCII.
TEST(XmlHandlerBase, ElementsKeepTheirLineAndWhetherTheirTextWasAscii) {
    XmlHandlerBase doc;
    doc.parse("<?xml version=\"1.0\"?>\n<a>\n  <b>plain</b><c>\xE4\xB9\x81</c>\n\n  <d>x&#xE9;</d>\n"
              "  <e>\xC3\xA9<f/>x</e><g>\n</g>\n</a>");
    struct Case {
        const char* path;
        unsigned long line;
        bool ascii;
    } cases[] = {{"/", 2, true},  {"b", 3, true}, {"c", 3, false}, {"d", 5, false},
                 {"e", 6, true},  // the text before its child is dropped
                 {"e/f", 6, true}, {"g", 6, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(doc.getElement(c.path).getLine(), c.line) << c.path;
        EXPECT_EQ(doc.getElement(c.path).isValueAscii(), c.ascii) << c.path;
    }
    EXPECT_EQ(doc.getElement("c").getValue(), "A");  // U+4E41
    // A new parse, a value set by hand, and a cleared element start afresh.
    doc.parse("<a><c>plain</c></a>");
    EXPECT_TRUE(doc.getElement("c").isValueAscii());
    EXPECT_EQ(doc.getElement("c").getLine(), 1u);
    doc.parse("<a><c>\xC3\xA9</c></a>");
    doc.getElement("c").setValue("x");
    EXPECT_TRUE(doc.getElement("c").isValueAscii());
    XmlHandlerElement built("n", "v");
    EXPECT_EQ(built.getLine(), 0u);
    EXPECT_TRUE(built.isValueAscii());
}

TEST(XmlHandlerBase, ParseErrorsCarryCodeTextPositionAndExcerpt) {
    struct Case {
        std::string text;
        std::string what;
    };
    const Case cases[] = {
        {"<a>\n<b></c>\n</a>",
         "Failed to parse XML data\n\tError Code: 7(mismatched tag) at line 2, at column 5\n"
         "<a>\n<b></c>\n    ^\n</a>\n"},
        // Column 0: no excerpt.
        {"", "Failed to parse XML data\n\tError Code: 3(no element found) at line 1, at column 0\n"},
        {"<a></a>\n<b/>", "Failed to parse XML data\n\tError Code: 9(junk after document element) at line 2, "
                          "at column 0\n"},
        // Empty neighbour lines are left out.
        {"\n<a x='1' x='2'/>\n\nmore",
         "Failed to parse XML data\n\tError Code: 8(duplicate attribute) at line 2, at column 9\n"
         "<a x='1' x='2'/>\n        ^\n"},
        {"<a>&bogus;</a>",
         "Failed to parse XML data\n\tError Code: 11(undefined entity) at line 1, at column 3\n"
         "<a>&bogus;</a>\n  ^\n"},
        {"<a><b>\xFF</b></a>", "Failed to parse XML data\n\tError Code: 4(not well-formed (invalid token)) at line 1, "
                               "at column 6\n<a><b>\xFF</b></a>\n     ^\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseFailure(c.text), c.what) << c.text;
}

TEST(XmlHandlerBase, ParseErrorHasNoLocation) {
    XmlHandlerBase doc;
    try {
        doc.parse("<a>");
        FAIL() << "parsed";
    } catch (const XmlHandlerParser::FailedParseException& e) {
        EXPECT_EQ(e.toString(), std::string(e.what()));
    }
}

TEST(XmlHandlerParser, ExcerptNeedsAColumnOnAnExistingLine) {
    EXPECT_EQ(XmlHandlerParser::excerpt("ab\ncd", 0, 1), "");
    EXPECT_EQ(XmlHandlerParser::excerpt("ab\ncd", 1, 0), "");
    EXPECT_EQ(XmlHandlerParser::excerpt("ab\ncd", 3, 1), "");
    EXPECT_EQ(XmlHandlerParser::excerpt("ab\ncd", 2, 3), "");  // line shorter than the column
    EXPECT_EQ(XmlHandlerParser::excerpt("ab\n\n", 2, 1), "");  // empty line
    EXPECT_EQ(XmlHandlerParser::excerpt("ab\ncd", 2, 2), "ab\ncd\n ^\n");
    EXPECT_EQ(XmlHandlerParser::excerpt("ab\ncd\nef", 1, 1), "ab\n^\ncd\n");
}

TEST(XmlHandlerBase, ANewParseReplacesTheTreeAndAFailedOneEmptiesIt) {
    XmlHandlerBase doc;
    doc.parse("<first><x>1</x></first>");
    doc.parse("<second><y>2</y></second>");
    EXPECT_EQ(doc.getElement("/").getName(), "second");
    EXPECT_FALSE(doc.getElement("/").hasElement("x"));
    EXPECT_THROW(doc.parse("<third><z></third>"), XmlHandlerParser::FailedParseException);
    EXPECT_TRUE(doc.getElement("/").isEmpty());
    EXPECT_FALSE(doc.getElement("/").hasElement("y"));
    doc.parse("<fourth/>");
    EXPECT_EQ(doc.getElement("/").getName(), "fourth");
}

TEST(XmlHandlerBase, LoadsFilesAndReportsMissingOrBrokenOnes) {
    testsupport::ScratchDir dir;
    writeFile(dir.file("good.xml"), "<doc><filename>f.bin</filename></doc>\n");
    writeFile(dir.file("bad.xml"), "<doc><filename>f.bin</doc>\n");
    XmlHandlerBase doc;
    doc.load(dir.file("good.xml"));
    EXPECT_EQ(doc.getElement("/filename").getValue(), "f.bin");
    try {
        doc.load(dir.file("missing.xml"));
        FAIL() << "loaded";
    } catch (const XmlHandlerBase::InvalidXmlFileException& e) {
        EXPECT_EQ(std::string(e.what()), "Path to XML file is invalid or file could not be read\n\t" +
                                             dir.file("missing.xml") + " cannot be read: No such file or directory");
    }
    EXPECT_ANY_THROW(doc.load(dir.str()));  // a folder
    EXPECT_THROW(doc.load(dir.file("bad.xml")), XmlHandlerParser::FailedParseException);
    EXPECT_TRUE(doc.getElement("/").isEmpty());
}

// What the fuzz targets feed the readers: every byte, as from a file. The
// text form stops at the first zero byte, so it never sees a UTF-16
// document, nor what follows a zero.
TEST(XmlHandlerBase, AFileIsParsedByTheWholeByteRange) {
    const std::u16string wide = u"\ufeff<doc><v>1</v></doc>";
    std::string utf16;
    for (char16_t unit : wide) {
        utf16 += static_cast<char>(unit & 0xFF);
        utf16 += static_cast<char>(unit >> 8);
    }
    XmlHandlerBase doc;
    testsupport::MemoryFile utf16File(utf16);
    doc.parse(utf16File);
    EXPECT_EQ(doc.getElement("/").getName(), "doc");
    EXPECT_EQ(doc.getElement("/v").getValue(), "1");
    EXPECT_THROW(doc.parse(utf16), XmlHandlerParser::FailedParseException);

    const std::string trailing("<doc/>\0<more/>", 14);
    testsupport::MemoryFile trailingFile(trailing);
    EXPECT_THROW(doc.parse(trailingFile), XmlHandlerParser::FailedParseException);
    doc.parse(trailing);  // the text form ends at the zero
    EXPECT_EQ(doc.getElement("/").getName(), "doc");
}

// A file of 4 GiB and a few bytes is not read as its first few bytes: it
// is refused before a byte of it is read.
TEST(XmlHandlerBase, AFileTooLargeToReadIsRefused) {
    testsupport::ScratchDir dir;
    const std::string path = dir.file("big.xml");
    const std::string head = "<doc><filename>f.bin</filename></doc>";
    writeFile(path, head);
    std::error_code failed;
    std::filesystem::resize_file(path, (std::uintmax_t{1} << 32) + head.size(), failed);  // sparse
    if (failed) GTEST_SKIP() << "no 4 GiB file here: " << failed.message();
    XmlHandlerBase doc;
    try {
        doc.load(path);
        FAIL() << "loaded";
    } catch (const XmlHandlerBase::InvalidXmlFileException& e) {
        EXPECT_EQ(std::string(e.what()), "Path to XML file is invalid or file could not be read\n\t" + path +
                                             " cannot be read: too large: 4294967333 bytes, at most 4194304 are read");
    }
    EXPECT_TRUE(doc.getElement("/").isEmpty());
}

TEST(XmlHandlerBase, ParsesOpenFilesFromTheStartAndPutsThePositionBack) {
    testsupport::ScratchDir dir;
    const std::string path = dir.file("doc.xml");
    writeFile(path, "<doc><v>1</v></doc>");
    writeFile(dir.file("bad.xml"), "<doc><v>1</doc>");

    FileManager::FileHandler file(path.c_str(), FileManager::ModeRead);
    ASSERT_TRUE(file.open(path.c_str(), FileManager::ModeRead));
    ASSERT_EQ(file.seek(5, 1), 0);
    XmlHandlerBase doc;
    doc.parse(file);
    EXPECT_EQ(doc.getElement("v").getValue(), "1");
    EXPECT_EQ(file.tell(), 5);

    FileManager::FileHandler bad(dir.file("bad.xml").c_str(), FileManager::ModeRead);
    ASSERT_TRUE(bad.open(nullptr, FileManager::ModeRead));
    ASSERT_EQ(bad.seek(3, 1), 0);
    EXPECT_THROW(doc.parse(bad), XmlHandlerParser::FailedParseException);
    EXPECT_EQ(bad.tell(), 3);

    file.close();
    try {
        doc.parse(file);
        FAIL() << "parsed a closed file";
    } catch (const XmlHandlerBase::InvalidXmlFileException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Path to XML file is invalid or file could not be read\n\tFailed to open XML file");
    }

    XmlHandlerParser parser;
    XmlHandlerElement root;
    try {
        parser.parse(static_cast<FileManager::FileInterface*>(nullptr), root);
        FAIL() << "parsed no file";
    } catch (const XmlHandlerParser::FailedParseException& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to parse XML data\n\tInvalid/Closed file handler path=0");
    }
    try {
        parser.parse(&file, root);
        FAIL() << "parsed a closed file";
    } catch (const XmlHandlerParser::FailedParseException& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to parse XML data\n\tInvalid/Closed file handler path=" + path);
    }
}

TEST(XmlHandlerBase, DeeplyNestedDocumentsAreFreedWithoutExhaustingTheStack) {
    const int depth = 1000000;
    std::string text;
    text.reserve(7u * depth);
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    {
        XmlHandlerBase doc;
        doc.parse(text);
        EXPECT_TRUE(doc.getElement("a/a/a").hasElement("a"));
    }
    text.resize(text.size() - 1);  // now broken at the very end
    XmlHandlerBase broken;
    EXPECT_THROW(broken.parse(text), XmlHandlerParser::FailedParseException);
    EXPECT_TRUE(broken.getElement("/").isEmpty());
}

TEST(XmlHandlerBase, DeeplyNestedDocumentsAreWrittenWithoutExhaustingTheStack) {
    // Deeper than a 1 MB or 2 MB thread stack takes when every level of the
    // writer needs a call of its own; the written text still grows with the
    // square of the depth (one tab per level on every line).
    const std::size_t depth = 16000;
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "<a>";
    for (std::size_t i = 0; i < depth; ++i) text += "</a>";
    XmlHandlerBase doc;
    doc.parse(text);

    const std::string written = doc.toString();
    // Every level but the innermost: its start tag and its end tag, each on a
    // line indented by one tab per level; the innermost is an empty tag.
    std::size_t innermost = 0;
    std::size_t expected = 0;
    for (std::size_t level = 0; level + 1 < depth; ++level) {
        innermost += level + 4;                 // "<a>\n"
        expected += (level + 4) + (level + 5);  // and "</a>\n"
    }
    innermost += depth - 1;
    expected += depth - 1 + 6;  // "<a />\n"
    EXPECT_EQ(written.size(), expected);
    EXPECT_EQ(written.compare(0, 9, "<a>\n\t<a>\n"), 0);
    EXPECT_EQ(written.find("<a />"), innermost);
    EXPECT_EQ(written.substr(written.size() - 11), "\t</a>\n</a>\n");
}

TEST(XmlHandlerBase, SerialisedDocumentsReadBackUnchanged) {
    // Texts as a device might report them, including markup and high bytes.
    const std::string hostile[] = {
        "plain", "a&b", "</id><injected/>", "\"quoted\" and 'single'", "]]>", "caf\xE9\xFF", " lead\ttab\r\nend ",
    };
    XmlHandlerBase built;
    built.parse("<discovery/>");
    XmlHandlerElement& root = built.getElement("/");
    for (const std::string& text : hostile) {
        XmlHandlerElement* item = root.addElement("item", "");
        item->addAttribute("id", text);
        item->addElement("value", text);
    }
    const std::string written = built.toString();

    XmlHandlerBase reread;
    reread.parse(written);
    unsigned index = 0;
    for (const std::string& text : hostile) {
        EXPECT_EQ(reread.getElement("/").getAttributeValue("item/id"), hostile[0]);
        XmlHandlerElement& item = reread.getElement("/").getElement("item", index++);
        EXPECT_EQ(item.getAttributeValue("id"), text);
        EXPECT_EQ(item.getElementValue("value"), text);
    }
    EXPECT_EQ(reread.toString(), written);
}

}  // namespace
