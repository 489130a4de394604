/*
 * Tests reading a task document: whether the task may run online, and which restrictions it
 * carries. A new handler starts with a built-in default that allows online; parse() or load() puts
 * another document in its place, and canRunOnline() and getElement() then answer from that one.
 * What a failure leaves behind depends on its kind: a missing file keeps the default, while text
 * that is malformed or lacks the online value makes canRunOnline() return false.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "corvex/xml/task_xml_handler.h"
#include "corvex/xml/xml_boolean_expression.h"
#include "corvex/xml/xml_handler_parser.h"
#include "scratch_dir.h"

namespace {

using Corvex::TaskXmlHandler;
using Xml::XmlHandlerBase;
using Xml::XmlHandlerElement;

// The value goes in unescaped between double quotes. An empty argument writes online="", which the
// handler treats like an absent attribute.
std::string taskWithOnline(const std::string& online) {
    return "<task><installation><install><install_caps online=\"" + online +
           "\"/></install></installation></task>";
}

TEST(TaskXmlHandler, DefaultDocumentAllowsOnlineAndRestrictsNothing) {
    TaskXmlHandler task;
    EXPECT_TRUE(task.canRunOnline());
    EXPECT_EQ(task.getElement("/").getName(), "task");
    // A path that leads nowhere gives the shared null element, so it is recognised by its address.
    // Reading a value from it is allowed and gives an empty string, as the next check shows.
    EXPECT_EQ(&task.getElement("dependencies/restrictions"), &XmlHandlerElement::nullElement());
    EXPECT_EQ(task.getElement("dependencies/description").getValue(), "");
    // Pins the printed form too: one tab for each level and a blank before "/>".
    EXPECT_EQ(task.toString(),
              "<task>\n\t<installation>\n\t\t<install>\n\t\t\t<install_caps online=\"yes\" />\n"
              "\t\t</install>\n\t</installation>\n</task>\n");
}

TEST(TaskXmlHandler, OnlineIsTheFirstWordYesInAnyCase) {
    struct Case {
        const char* online;
        bool expected;
    };
    // Words are compared whole, so "yess" fails, while leading blanks and later words are ignored.
    // A single blank is accepted by parse() and means no, whereas an empty value is refused in
    // OnlineCapabilityIsRequired.
    const Case cases[] = {{"yes", true}, {"YES", true}, {"yEs", true}, {" yes", true}, {"yes please", true},
                          {"no", false}, {"true", false}, {"1", false}, {" ", false}, {"yess", false}};
    for (const Case& c : cases) {
        // A fresh handler allows online, so each false below must come from the parsed text and
        // not from an earlier case.
        TaskXmlHandler task;
        task.parse(taskWithOnline(c.online));
        EXPECT_EQ(task.canRunOnline(), c.expected) << "'" << c.online << "'";
    }
}

// An element the document is read by stands twice: the first would be
// taken and the second, which may say the opposite, never read. Refused,
// naming where both stand.
TEST(TaskXmlHandler, AnElementReadOnceThatStandsTwiceIsRefused) {
    struct Case {
        const char* text;
        const char* detail;
    };
    // The newline inside each text puts the two elements on different lines, so the message can
    // tell them apart. In the second case each install holds just one install_caps, and the
    // repeated parent is what gets named. The last case shows that restrictions, though optional,
    // may not be repeated either.
    const Case cases[] = {
        {"<task><installation><install><install_caps online=\"yes\"/>\n<install_caps online=\"no\"/>"
         "</install></installation></task>",
         "Element At: installation/install/install_caps stands at lines 1 and 2"},
        {"<task><installation><install><install_caps online=\"yes\"/></install>\n"
         "<install><install_caps online=\"no\"/></install></installation></task>",
         "Element At: installation/install stands at lines 1 and 2"},
        {"<task>\n<installation><install><install_caps online=\"yes\"/></install></installation>\n"
         "<installation><install><install_caps online=\"no\"/></install></installation></task>",
         "Element At: installation stands at lines 2 and 3"},
        {"<task><installation><install><install_caps online=\"yes\"/></install></installation>\n"
         "<dependencies><restrictions/>\n<restrictions/></dependencies></task>",
         "Element At: dependencies/restrictions stands at lines 2 and 3"},
    };
    for (const Case& c : cases) {
        TaskXmlHandler task;
        try {
            task.parse(std::string(c.text));
            FAIL() << c.text;
        } catch (const TaskXmlHandler::AmbiguousTagException& e) {
            // what() joins the general message and the detail with a newline and a tab.
            EXPECT_EQ(std::string(e.what()), std::string("A tag the TASK XML may hold once stands twice: it is not "
                                                         "clear which one holds\n\t") +
                                                 c.detail);
        }
    }
}

TEST(TaskXmlHandler, OnlineCapabilityIsRequired) {
    const std::string expected =
        "A required tag in the XML data is missing\n\tAttribute Value At: installation/install/install_caps/online";
    // The first text lacks the whole installation branch, the second has the attribute but leaves
    // it empty. Both must give the same message.
    for (const std::string& text : {std::string("<task><dependencies/></task>"), taskWithOnline("")}) {
        TaskXmlHandler task;
        try {
            task.parse(text);
            FAIL() << text;
        } catch (const XmlHandlerBase::InvalidOrMissingTagException& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
        // The default's "yes" must not show through after a refused document, or a faulty task
        // would be taken as fit to run online.
        EXPECT_FALSE(task.canRunOnline());
    }
}

TEST(TaskXmlHandler, AFileReplacesTheDefaultAndCarriesTheRestriction) {
    testsupport::ScratchDir dir;
    const std::string text =
        "<?xml version=\"1.0\"?>\n"
        "<task>\n"
        "  <installation><install><install_caps online=\"No\"/></install></installation>\n"
        "  <dependencies>\n"
        "    <description>Only drives below 2.0</description>\n"
        "    <restrictions>\n"
        "      <expr operator=\"lt\" lhs=\"1.5\" rhs=\"2.0\"/>\n"
        "    </restrictions>\n"
        "  </dependencies>\n"
        "</task>\n";
    // Binary mode writes the bytes as they stand, without newline translation. The file is closed
    // before load() so that buffered text has reached it.
    std::FILE* f = std::fopen(dir.file("TASK.xml").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);

    TaskXmlHandler task;
    task.load(dir.file("TASK.xml"));
    // "No" replaces the default's "yes", which shows that the file was used.
    EXPECT_FALSE(task.canRunOnline());
    EXPECT_EQ(task.getElement("dependencies/description").getValue(), "Only drives below 2.0");
    auto rules = task.getElement("/").getChildren("dependencies/restrictions");
    ASSERT_EQ(rules.size(), 1u);
    Xml::XmlBooleanExpression rule(rules.front());
    // lt compares numbers, so this is 1.5 < 2.0.
    EXPECT_TRUE(rule.evaluate());
}

TEST(TaskXmlHandler, MissingOrBrokenFileFailsAndBrokenOneLeavesNoOnline) {
    testsupport::ScratchDir dir;
    TaskXmlHandler task;
    // Nothing has been written to the scratch directory, so the file cannot be opened.
    EXPECT_THROW(task.load(dir.file("TASK.xml")), XmlHandlerBase::InvalidXmlFileException);
    EXPECT_TRUE(task.canRunOnline());  // the default stays
    EXPECT_THROW(task.parse("<task><installation>"), Xml::XmlHandlerParser::FailedParseException);
    // The same handler answered true just above: text that fails to parse costs it the earlier
    // document, whereas a missing file does not.
    EXPECT_FALSE(task.canRunOnline());
}

}  // namespace
