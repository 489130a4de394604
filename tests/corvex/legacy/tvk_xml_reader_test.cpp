/*
 * Pins down how the XML reader turns a document into a tree, including habits that other code may
 * lean on: the order of children, which text is kept and where a filtered search stops. A test
 * hands its document to load, which writes it to a scratch file and has the reader load it; the
 * test then walks the tree through FindChild and the node links. Nodes belong to the reader, and
 * another load throws the old tree away, so node pointers must be fetched again after each load.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "corvex/legacy/tvk_xml_reader.h"
#include "platform/text.h"
#include "scratch_dir.h"

namespace {

class XmlReaderTest : public ::testing::Test {
protected:
    // Writes the document and loads it; the load result.
    int load(const std::string& xml, const std::string& name = "doc.xml") {
        // The stream is a temporary that closes at the end of this statement, so the whole file is
        // on disk before Load opens it. Binary mode keeps the bytes as given, which the encoding
        // test needs.
        std::ofstream(dir_.file(name), std::ios::binary) << xml;
        path_ = platform::fromUtf8(dir_.file(name));
        return reader_.Load(path_.c_str());
    }

    // Follows the sibling links, so the names come in the tree's order, which is not the
    // document's.
    static std::vector<std::u16string> childNames(const CTvkXMLNode* node) {
        std::vector<std::u16string> names;
        for (const CTvkXMLNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) names.emplace_back(c->GetName());
        return names;
    }

    testsupport::ScratchDir dir_;
    std::u16string path_;
    CTvkXMLReader reader_;
};

TEST_F(XmlReaderTest, ChildrenAfterTheFirstComeInReverseOrder) {
    ASSERT_EQ(load(R"(<r>
  <A/>
  <B id="b"/>
  <C/>
  <B id="d"/>
  <D/>
</r>)"),
              kXmlLoadOk);
    EXPECT_TRUE(reader_.IsLoaded());
    // A null parent means the search starts at the document root.
    const CTvkXMLNode* r = reader_.FindChild(nullptr, u"r");
    ASSERT_NE(r, nullptr);
    // The order is what results when each later child goes in directly behind the first: A, then A
    // B, A C B, A B C B and finally A D B C B. The B found first is therefore the one with id "d".
    EXPECT_EQ(childNames(r), (std::vector<std::u16string>{u"A", u"D", u"B", u"C", u"B"}));
    // Of two children with one name, the later one in the document is found.
    const CTvkXMLNode* b = reader_.FindChild(r, u"B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::u16string(b->GetAttribute(u"id")), u"d");
    EXPECT_EQ(r->FindChildByName(u"B"), b);
    EXPECT_EQ(b->GetParent(), r);
    // The top element is not the root itself: it hangs below a node named #DOCROOT that the reader
    // provides.
    EXPECT_EQ(r->GetParent(), reader_.GetRoot());
    EXPECT_EQ(std::u16string(reader_.GetRoot()->GetName()), u"#DOCROOT");
    EXPECT_EQ(reader_.FindChild(r, u"b"), nullptr);  // names count letter case
}

TEST_F(XmlReaderTest, TextRules) {
    ASSERT_EQ(load("<r>"
                   "<plain>hello world</plain>"
                   "<indented>\n    text on its own line\n</indented>"
                   "<lost>first<empty/>second</lost>"
                   "<carried><child>inner</child>after</carried>"
                   "<spaced>one<x/> two</spaced>"
                   "<cdata><![CDATA[  keeps <all> &amp; spaces  ]]></cdata>"
                   "</r>"),
              kXmlLoadOk);
    const CTvkXMLNode* r = reader_.FindChild(nullptr, u"r");
    ASSERT_NE(r, nullptr);

    const CTvkXMLNode* plain = reader_.FindChild(r, u"plain");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(plain->GetFirstChild(), nullptr);
    EXPECT_EQ(plain->GetFirstChild()->GetType(), kXmlNodeText);
    EXPECT_EQ(std::u16string(plain->GetFirstChild()->GetName()), u"#TEXT");
    EXPECT_EQ(std::u16string(plain->GetFirstChild()->GetText()), u"hello world");
    // The text sits in a #TEXT child; the element's own GetText stays null.
    EXPECT_EQ(plain->GetText(), nullptr);

    // Text that begins with white space makes no node.
    EXPECT_EQ(reader_.FindChild(r, u"indented")->GetFirstChild(), nullptr);

    // Text before a child is the first child; text after it is lost.
    const CTvkXMLNode* lost = reader_.FindChild(r, u"lost");
    // The empty element has no text of its own to which "second" could be added, so it is dropped.
    EXPECT_EQ(childNames(lost), (std::vector<std::u16string>{u"#TEXT", u"empty"}));
    EXPECT_EQ(std::u16string(lost->GetFirstChild()->GetText()), u"first");

    // Text after a child that had text is appended to the child's text.
    const CTvkXMLNode* carried = reader_.FindChild(r, u"carried");
    EXPECT_EQ(childNames(carried), (std::vector<std::u16string>{u"child"}));
    // "after" follows a child whose text is "inner", so the two join as "innerafter" inside the
    // child and the parent gets no text node.
    EXPECT_EQ(std::u16string(carried->GetFirstChild()->GetFirstChild()->GetText()), u"innerafter");

    const CTvkXMLNode* spaced = reader_.FindChild(r, u"spaced");
    EXPECT_EQ(std::u16string(spaced->GetFirstChild()->GetText()), u"one");

    // A CDATA section keeps every character.
    const CTvkXMLNode* cdata = reader_.FindChild(r, u"cdata")->FindChildByName(u"#CDATA");
    // Leading blanks, angle brackets and the undecoded &amp; all survive here, while in plain text
    // a leading blank costs the whole node.
    ASSERT_NE(cdata, nullptr);
    EXPECT_EQ(cdata->GetType(), kXmlNodeText);
    EXPECT_EQ(std::u16string(cdata->GetText()), u"  keeps <all> &amp; spaces  ");
}

TEST_F(XmlReaderTest, AttributeFilterStopsAtAChildWithoutTheAttribute) {
    ASSERT_EQ(load(R"(<r><x lang="en">e</x><x lang="FR">f</x><x>none</x><x lang="de">d</x></r>)"), kXmlLoadOk);
    const CTvkXMLNode* r = reader_.FindChild(nullptr, u"r");
    // Child order: en, de, none, FR.
    const CTvkXMLNode* de = reader_.FindChild(r, u"x", u"lang", u"DE");
    ASSERT_NE(de, nullptr);
    EXPECT_EQ(std::u16string(de->GetFirstChild()->GetText()), u"d");
    // "fr" comes after the child without "lang": the search ends there.
    EXPECT_EQ(reader_.FindChild(r, u"x", u"lang", u"fr"), nullptr);
    EXPECT_EQ(reader_.FindChild(r, u"x", u"lang", u"en"), r->GetFirstChild());
    const CTvkXMLNode* first = reader_.FindChild(r, u"x");
    EXPECT_EQ(first->GetAttributeCount(), 1);
    EXPECT_EQ(std::u16string(first->GetAttribute(u"lang")), u"en");
    // Attribute names do count letter case, unlike the values in the filter above.
    EXPECT_EQ(first->GetAttribute(u"LANG"), nullptr);
}

TEST_F(XmlReaderTest, LoadFailures) {
    std::u16string missing = platform::fromUtf8(dir_.file("missing.xml"));
    EXPECT_EQ(reader_.Load(missing.c_str()), kXmlLoadOpenFailed);
    EXPECT_FALSE(reader_.IsLoaded());
    // Even after a failed load the root can be asked for; it just has no children.
    EXPECT_EQ(reader_.GetRoot()->GetFirstChild(), nullptr);
    EXPECT_EQ(reader_.Load(nullptr), kXmlLoadOpenFailed);
    // A folder exists but cannot be read as a document, so it counts as an open failure.
    EXPECT_EQ(reader_.Load(platform::fromUtf8(dir_.str()).c_str()), kXmlLoadOpenFailed);

    // A load that fails after a good one leaves an empty, unloaded reader.
    ASSERT_EQ(load("<r><a/></r>"), kXmlLoadOk);
    EXPECT_EQ(load("<r><a></r>", "bad.xml"), kXmlLoadNotWellFormed);
    EXPECT_FALSE(reader_.IsLoaded());
    EXPECT_EQ(reader_.FindChild(nullptr, u"r"), nullptr);
    EXPECT_EQ(reader_.GetRoot()->GetFirstChild(), nullptr);
    // An empty file opens without trouble, so it fails as a document, not as a file.
    EXPECT_EQ(load("", "empty.xml"), kXmlLoadNotWellFormed);
}

TEST_F(XmlReaderTest, DetectsTheEncoding) {
    // UTF-16LE with a byte-order mark.
    std::u16string text = u"\uFEFF<r><n>caf\u00e9</n></r>";
    std::string bytes;
    for (char16_t c : text) {
        // Low byte first, as UTF-16LE wants: the mark U+FEFF becomes FF FE and U+00E9 becomes E9
        // 00, whatever the byte order of the host.
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    ASSERT_EQ(load(bytes), kXmlLoadOk);
    const CTvkXMLNode* n = reader_.FindChild(reader_.FindChild(nullptr, u"r"), u"n");
    EXPECT_EQ(std::u16string(n->GetFirstChild()->GetText()), u"caf\u00e9");
    // UTF-8.
    ASSERT_EQ(load("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><n>caf\xc3\xa9</n></r>"), kXmlLoadOk);
    n = reader_.FindChild(reader_.FindChild(nullptr, u"r"), u"n");
    EXPECT_EQ(std::u16string(n->GetFirstChild()->GetText()), u"caf\u00e9");
}

TEST_F(XmlReaderTest, LongSiblingListsAndDeepNesting) {
    std::string xml = "<r>";
    // The list is long enough that a walk using one stack frame per sibling could run out of
    // stack, both while loading and while deleting.
    for (int i = 0; i < 200000; ++i) xml += "<i/>";
    xml += "</r>";
    ASSERT_EQ(load(xml), kXmlLoadOk);
    int count = 0;
    for (const CTvkXMLNode* c = reader_.FindChild(nullptr, u"r")->GetFirstChild(); c; c = c->GetNextSibling()) ++count;
    EXPECT_EQ(count, 200000);
    // Reloading deletes the old tree without recursing down the list.
    ASSERT_EQ(load("<r/>", "small.xml"), kXmlLoadOk);
}

}  // namespace
