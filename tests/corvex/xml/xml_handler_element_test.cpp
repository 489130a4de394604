/*
 * Checks the element tree on its own, without a parser: trees are built by hand, searched by path,
 * copied, cleared and written out as text. A failed lookup returns a shared null object instead of
 * failing, so many checks compare addresses rather than contents. Copies share their children, so
 * a tree has to be cleared exactly once, either by the Tree holder or by an explicit clear() in
 * the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvex/xml/xml_handler_element.h"

namespace {

using Xml::XmlHandlerElement;

// Owns a hand-built tree and frees it the way document holders do.
struct Tree {
    XmlHandlerElement root{"r", ""};
    // Copying an element copies only the pointers to its children, so a Tree must not be copied:
    // both holders would clear the same children.
    ~Tree() { root.clear(); }
};

TEST(XmlHandlerElement, PathsFindTheNamedElementAndNeverFail) {
    Tree t;
    XmlHandlerElement* a0 = t.root.addElement("a", "first");
    t.root.addElement("b", "");
    XmlHandlerElement* a1 = t.root.addElement("a", "second");
    XmlHandlerElement* x0 = t.root.addElement("x", "");
    x0->addElement("y", "x0y0");
    XmlHandlerElement* x1 = t.root.addElement("x", "");
    x1->addElement("y", "x1y0");
    x1->addElement("y", "x1y1");
    XmlHandlerElement* deep = x0->addElement("z", "");
    deep->addElement("w", "leaf");

    struct Case {
        const char* path;
        unsigned index;
        const XmlHandlerElement* expected;
    };
    // The index applies to the last name of the path; every name before it takes the first match.
    // A path that is empty or only slashes means the element itself, whatever the index, and extra
    // slashes are skipped. Names are case-sensitive, so "A" finds nothing.
    const Case cases[] = {
        {"", 0, &t.root},     {"", 5, &t.root},       {"/", 3, &t.root},    {"///", 0, &t.root},
        {"a", 0, a0},         {"a", 1, a1},           {"/a/", 1, a1},       {"a//", 0, a0},
        {"x/y", 0, x0->getChildren()[0]},
        // Only the first x is searched: its single y has no index 1.
        {"x/y", 1, &XmlHandlerElement::nullElement()},
        {"x//z/w", 0, deep->getChildren()[0]},
        {"a", 2, &XmlHandlerElement::nullElement()},
        {"missing/a", 0, &XmlHandlerElement::nullElement()},
        {"A", 0, &XmlHandlerElement::nullElement()},
    };
    for (const Case& c : cases) {
        // Addresses are compared because a miss must return the one shared null element, not
        // merely some empty one.
        EXPECT_EQ(&t.root.getElement(c.path, c.index), c.expected) << c.path << " #" << c.index;
        EXPECT_EQ(t.root.hasElement(c.path, c.index), !c.expected->isNull()) << c.path << " #" << c.index;
    }
    EXPECT_EQ(t.root.getElementValue("a", 1), "second");
    EXPECT_EQ(t.root.getElementValue("x/z/w"), "leaf");
    EXPECT_EQ(t.root.getElementValue("nothing/here", 3), "");
    std::string out = "stale";
    t.root.getElementValue("a", 0, out);
    EXPECT_EQ(out, "first");
    // With a path, getChildren returns the children of the element found, not the elements of that
    // name: the first x holds y and z.
    ASSERT_EQ(t.root.getChildren("x").size(), 2u);
    EXPECT_EQ(t.root.getChildren("x")[1]->getName(), "z");
    EXPECT_TRUE(t.root.getChildren("nowhere").empty());
    // Without a path these are the root's direct children only: a, b, a, x, x.
    EXPECT_EQ(t.root.getChildren().size(), 5u);
}

TEST(XmlHandlerElement, AttributePaths) {
    Tree t;
    t.root.addAttribute("id", "7");
    t.root.addAttribute("id", "8");  // duplicates allowed; the first counts
    t.root.addAttribute("empty", "");
    XmlHandlerElement* version = t.root.addElement("version", "");
    version->addAttribute("value", "1.20");
    t.root.addElement("version", "")->addAttribute("value", "2.00");
    XmlHandlerElement* key = t.root.addElement("sw_keys", "")->addElement("sw_key", "");
    key->addAttribute("name", "drv");

    EXPECT_EQ(t.root.getAttributeValue("id"), "7");
    // The last name of the path is the attribute and the names before it are elements, so the
    // first version element answers and 2.00 is not seen.
    EXPECT_EQ(t.root.getAttributeValue("/version/value"), "1.20");
    EXPECT_EQ(t.root.getAttributeValue("sw_keys/sw_key/name"), "drv");
    // Unlike an element path, an empty attribute path names nothing and gives the null attribute.
    EXPECT_EQ(&t.root.getAttribute(""), &XmlHandlerElement::nullAttribute());
    EXPECT_EQ(&t.root.getAttribute("/"), &XmlHandlerElement::nullAttribute());
    EXPECT_EQ(&t.root.getAttribute("missing/value"), &XmlHandlerElement::nullAttribute());
    EXPECT_EQ(t.root.getAttributeValue("missing/value"), "");
    EXPECT_FALSE(t.root.hasAttribute("missing/value"));
    EXPECT_FALSE(t.root.hasAttribute("ID"));
    // Present with an empty value.
    EXPECT_TRUE(t.root.hasAttribute("empty"));
    EXPECT_EQ(t.root.getAttributeValue("empty"), "");
    std::string out = "stale";
    t.root.getAttributeValue("nothing", out);
    // A miss must overwrite the caller's string, or a value from an earlier read would pass for
    // this one.
    EXPECT_EQ(out, "");
    ASSERT_EQ(t.root.getAttributes().size(), 3u);
    EXPECT_EQ(t.root.getAttributes()[1]->getValue(), "8");
}

TEST(XmlHandlerElement, NullObjectsStayNullAndEmpty) {
    // This one object answers failed lookups everywhere, so it has to ignore writes: a name or
    // child kept here would show up in later misses.
    XmlHandlerElement& null = XmlHandlerElement::nullElement();
    EXPECT_TRUE(null.isNull());
    // Adding to the null element gives nullptr, so a chained add is only valid on a real element.
    EXPECT_EQ(null.addElement("a", "b"), nullptr);
    EXPECT_EQ(null.addAttribute("a", "b"), nullptr);
    null.setName("n");
    null.setValue("v");
    null.clear();
    EXPECT_TRUE(null.isNull());
    EXPECT_EQ(null.getName(), "");
    EXPECT_TRUE(null.getChildren().empty());
    EXPECT_TRUE(null.getAttributes().empty());
    // Looking further below a miss gives the same null element, so lookups can be chained without
    // a check.
    EXPECT_EQ(&null.getElement("a/b/c", 2), &null);
    EXPECT_TRUE(XmlHandlerElement::nullAttribute().isNull());
    EXPECT_EQ(XmlHandlerElement::nullAttribute().getName(), "");
}

TEST(XmlHandlerElement, NullnessAndClear) {
    XmlHandlerElement e("keep", "text");
    EXPECT_FALSE(e.isEmpty());
    e.addElement("c", "")->addElement("d", "v")->addAttribute("x", "1");
    e.addAttribute("a", "1");
    // Clearing drops the value, the attributes and the whole subtree but keeps the name, which is
    // why the element is then empty and yet not null.
    e.clear();
    EXPECT_EQ(e.getName(), "keep");
    EXPECT_EQ(e.getValue(), "");
    EXPECT_TRUE(e.getChildren().empty());
    EXPECT_TRUE(e.getAttributes().empty());
    EXPECT_TRUE(e.isEmpty());
    EXPECT_FALSE(e.isNull());  // it has a name
    XmlHandlerElement::XmlHandlerAttribute emptyValue("name", "");
    EXPECT_FALSE(emptyValue.isNull());
}

TEST(XmlHandlerElement, CopyIsAShallowView) {
    Tree t;
    t.root.addElement("child", "v");
    // The view is never cleared: its child is the tree's own, and the Tree frees it.
    XmlHandlerElement view = t.root;
    EXPECT_EQ(view.getChildren()[0], t.root.getChildren()[0]);
    EXPECT_EQ(view.getElementValue("child"), "v");
}

TEST(XmlHandlerElement, SerialisesWithTabsAndSpacedEmptyTags) {
    Tree t;
    t.root.addAttribute("a", "1");
    t.root.addElement("x", "t");
    t.root.addElement("y", "")->addAttribute("b", "2");
    EXPECT_EQ(t.root.toString(), "<r a=\"1\">\n\t<x>t</x>\n\t<y b=\"2\" />\n</r>\n");

    XmlHandlerElement deep("d", "");
    deep.addElement("e", "")->addElement("f", "");
    // The argument is the starting depth, adding that many tabs to every line: f, two levels down,
    // gets three.
    EXPECT_EQ(deep.toString(1), "\t<d>\n\t\t<e>\n\t\t\t<f />\n\t\t</e>\n\t</d>\n");
    // This element is outside any Tree, so its children have to be freed by hand.
    deep.clear();

    // A value wins over attributes; an empty element gets " />".
    XmlHandlerElement valued("v", "text");
    valued.addAttribute("hidden", "1");
    EXPECT_EQ(valued.toString(), "<v>text</v>\n");
    valued.clear();
    EXPECT_EQ(XmlHandlerElement("e", "").toString(), "<e />\n");
}

TEST(XmlHandlerElement, SerialiserEscapesMarkupAndHighBytes) {
    Tree t;
    t.root.addElement("text", "a<b>&c\"d'e");
    // The &amp; already in the text is escaped again to &amp;amp;, so that a reader gets back the
    // original characters and not a bare ampersand.
    t.root.addElement("item", "")->addAttribute("id", "\"/><evil x=\"1\" &amp; 'q'");
    t.root.addElement("latin", "caf\xE9 \x80");
    // Tabs and line ends in an attribute are written as character references, because an XML
    // parser turns the bare characters into spaces when it reads the value.
    t.root.addElement("ends", "")->addAttribute("v", "t\tn\nr\r");
    // XML 1.0 cannot carry this control character even as a reference, so it becomes a question
    // mark and does not read back.
    t.root.addElement("ctl", "a\x01z");
    EXPECT_EQ(t.root.toString(),
              "<r>\n"
              "\t<text>a&lt;b&gt;&amp;c&quot;d&apos;e</text>\n"
              "\t<item id=\"&quot;/&gt;&lt;evil x=&quot;1&quot; &amp;amp; &apos;q&apos;\" />\n"
              "\t<latin>caf&#xE9; &#x80;</latin>\n"
              "\t<ends v=\"t&#9;n&#10;r&#13;\" />\n"
              "\t<ctl>a?z</ctl>\n"
              "</r>\n");
}

TEST(XmlHandlerElement, TypedReadsTakeTheFirstWord) {
    // Leading blanks are skipped and reading stops at the next blank, so " 1.20 B" gives 1.20. An
    // int stops at the first character that does not fit, so " 42x" gives 42. Text that is blank,
    // empty or missing gives an empty string.
    Tree t;
    t.root.addElement("v", " 1.20 B");
    t.root.addElement("blank", " \t\n ");
    t.root.addElement("n", " 42x");
    t.root.addAttribute("ask", "  yes please");
    t.root.addAttribute("none", "");
    EXPECT_EQ(Xml::getElementValueAs<std::string>(t.root, "v"), "1.20");
    EXPECT_EQ(Xml::getElementValueAs<std::string>(t.root, "blank"), "");
    EXPECT_EQ(Xml::getElementValueAs<std::string>(t.root, "missing"), "");
    EXPECT_EQ(Xml::getElementValueAs<int>(t.root, "n"), 42);
    EXPECT_EQ(Xml::getAttributeValueAs<std::string>(t.root, "ask"), "yes");
    EXPECT_EQ(Xml::getAttributeValueAs<std::string>(t.root, "none"), "");
}

}  // namespace
