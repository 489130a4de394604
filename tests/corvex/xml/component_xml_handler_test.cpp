/*
 * Feeds ComponentXmlHandler package documents built from replaceable pieces and checks what it
 * reads, what it refuses and with which message. Parts starts as a valid document; a test changes
 * a piece, and parse then succeeds or throws for the first rule that is broken. getImageVersion
 * combines the parsed document with directories of firmware files, the package version serving as
 * the fallback. load applies the validation to a document read from disk.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "memory_devices.h"
#include "corvex/xml/component_xml_handler.h"
#include "scratch_dir.h"

namespace {

using Corvex::ComponentXmlHandler;
using Xml::XmlHandlerBase;

// The defaults form a valid document, so a member that a test changes is the cause of any refusal.
// text() also adds an unknown tag, which the handler has to ignore.
struct Parts {
    std::string filename = "<filename>QV0001.exe</filename>";
    std::string name = "<name><name_xlate lang='de'>Firmware</name_xlate>"
                       "<name_xlate lang='en'>Drive firmware 1.20</name_xlate></name>";
    std::string altName = "<alt_name><alt_name_xlate lang='en'>Alt name</alt_name_xlate></alt_name>";
    std::string version = "<version value='1.20'/>";
    std::string category = "<category key='123'/>";
    std::string swKeys = "<sw_keys><sw_keys_and><sw_key name='MODEL-A'>"
                         "<sw_key_expectedpath>firmware:sd:SAS</sw_key_expectedpath></sw_key></sw_keys_and>"
                         "<sw_keys_and><sw_key name='MODEL-B'><sw_key_expectedpath>SATA</sw_key_expectedpath>"
                         "</sw_key></sw_keys_and></sw_keys>";

    std::string text() const {
        return "<tvk_package>" + filename + name + "<other>ignored</other>" + altName + version + category + swKeys +
               "</tvk_package>";
    }
};

// Returns the detail of the refusal, which is the part of what() behind the tab, or "(valid)".
// Without a tab, find gives npos, npos + 1 wraps to 0 and the whole message comes back.
std::string validationFailure(const Parts& parts) {
    ComponentXmlHandler component;
    try {
        component.parse(parts.text());
    } catch (const XmlHandlerBase::InvalidOrMissingTagException& e) {
        const std::string what = e.what();
        return what.substr(what.find('\t') + 1);
    }
    return "(valid)";
}

TEST(ComponentXmlHandler, ReadsTheAnswersOfAValidDocument) {
    Parts parts;
    // File name, version and category are read up to the first blank after their first word,
    // giving "QV0001.exe", "1.20" and "2900214". Localized names keep their whole text.
    parts.filename = "<filename> QV0001.exe trailing</filename>";
    parts.version = "<version value=' 1.20 B'/>";
    parts.category = "<category key='2900214 more'/>";
    ComponentXmlHandler component;
    component.parse(parts.text());
    EXPECT_EQ(component.getFileName(), "QV0001.exe");
    EXPECT_EQ(component.getVersion(), "1.20");
    EXPECT_TRUE(component.hasFixedCategory());
    // Of the two sw_keys_and alternatives the first supplies the type.
    EXPECT_EQ(component.getComponentType(), "firmware:sd:SAS");
    EXPECT_EQ(component.getLocalizedName("en"), "Drive firmware 1.20");  // the whole text
    EXPECT_EQ(component.getLocalizedName("de"), "Firmware");
    EXPECT_EQ(component.getLocalizedName("fr"), "");
    EXPECT_EQ(component.getLocalizedAltName("en"), "Alt name");

    // The whole first word has to match: "29002140" merely begins with the fixed key. Parsing
    // again with the same handler replaces the earlier document.
    parts.category = "<category key='29002140'/>";
    component.parse(parts.text());
    EXPECT_FALSE(component.hasFixedCategory());
}

TEST(ComponentXmlHandler, ValidationNamesTheFirstMissingTag) {
    struct Case {
        const char* what;
        // Filled with lambdas that capture nothing, since just those convert to a plain function
        // pointer.
        void (*change)(Parts&);
        std::string detail;
    };
    // The first row breaks several rules at once to show that the file name is checked first. The
    // rows with two alternatives put a valid one in front, so a check of the first alone would let
    // them pass. "EN" does not serve as "en", because languages are matched by case.
    const Case cases[] = {
        {"empty filename, everything else missing", [](Parts& p) { p = Parts{}; p.filename = "<filename/>";
             p.name = p.altName = p.version = p.category = p.swKeys = ""; },
         "Element Value At: /filename"},
        {"no sw_keys", [](Parts& p) { p.swKeys = ""; },
         "Element Value At: /sw_keys/sw_keys_and/sw_key/sw_key_expectedpath"},
        {"second alternative without name", [](Parts& p) {
             p.swKeys = "<sw_keys><sw_keys_and><sw_key name='A'><sw_key_expectedpath>SAS</sw_key_expectedpath>"
                        "</sw_key></sw_keys_and><sw_keys_and><sw_key><sw_key_expectedpath>SAS"
                        "</sw_key_expectedpath></sw_key></sw_keys_and></sw_keys>"; },
         "Attribute 'name' at: sw_keys/sw_keys_and/sw_key"},
        {"second alternative without path", [](Parts& p) {
             p.swKeys = "<sw_keys><sw_keys_and><sw_key name='A'><sw_key_expectedpath>SAS</sw_key_expectedpath>"
                        "</sw_key></sw_keys_and><sw_keys_and><sw_key name='B'/></sw_keys_and></sw_keys>"; },
         "Element Value At: /sw_keys/sw_keys_and/sw_key/sw_key_expectedpath"},
        {"languages de and EN only", [](Parts& p) {
             p.name = "<name><name_xlate lang='de'>x</name_xlate><name_xlate lang='EN'>y</name_xlate></name>"; },
         "Element Value At: /name/name_xlate"},
        {"alt name empty", [](Parts& p) {
             p.altName = "<alt_name><alt_name_xlate lang='en'></alt_name_xlate></alt_name>"; },
         "Element Value At: /alt_name/alt_name_xlate"},
        {"no version", [](Parts& p) { p.version = "<version/>"; }, "Attribute Value At: /version/value"},
        {"empty category", [](Parts& p) { p.category = "<category key=''/>"; }, "Attribute Value At: /category/key"},
    };
    for (const Case& c : cases) {
        Parts parts;
        c.change(parts);
        EXPECT_EQ(validationFailure(parts), c.detail) << c.what;
    }
}

TEST(ComponentXmlHandler, RefusesAComponentNameThatLeavesItsFolder) {
    // The text before the last "." of the file name's first word goes into
    // log and document file names; the refusal names the real reason.
    const char* const refused[] = {"..\\QV000001.exe", "logs/QV000001.exe", "C:QV000001.exe", "QV0..00001.exe",
                                   "...exe",            "a\\b",              "../x",           "/opt/QV000001.exe"};
    // In "...exe" the part before the last "." is "..", so it is refused; "a\b" has no "." and is
    // checked whole.
    for (const char* name : refused) {
        Parts parts;
        parts.filename = std::string("<filename>") + name + "</filename>";
        EXPECT_EQ(validationFailure(parts), std::string("Invalid component XML file: the file name \"") + name +
                                                "\" is not a plain name: it must hold no \"\\\", \"/\", \":\" or \"..\"")
            << name;
    }
    // Words after the first do not count, so "../x" behind a blank passes, and ".exe" leaves an
    // empty name that holds none of the refused characters.
    const char* const accepted[] = {"QV000001.exe", "QV000001", "QV000001.exe ../x", "QV00.0001.exe", ".exe"};
    for (const char* name : accepted) {
        Parts parts;
        parts.filename = std::string("<filename>") + name + "</filename>";
        EXPECT_EQ(validationFailure(parts), "(valid)") << name;
    }
    // The other tags are checked first.
    Parts parts;
    parts.filename = "<filename>../QV000001.exe</filename>";
    parts.category = "";
    EXPECT_EQ(validationFailure(parts), "Attribute Value At: /category/key");
}

TEST(ComponentXmlHandler, ImageVersionFromTheFirstDirectoryWithAFirmwareFile) {
    testsupport::ScratchDir first;
    testsupport::ScratchDir second;
    testsupport::ScratchDir empty;
    // ctrl, version 2.10 / ctrl, version 3.00 / ctrl without version.
    std::ofstream(first.file("746374726c0076322e3130.fw")) << "image";
    // The version comes from the file's name, as the content is the same in each file. The
    // temporary stream closes at the end of the statement, so the file is complete before it is
    // searched.
    std::ofstream(second.file("746374726c0076332e3030.fw")) << "image";
    testsupport::ScratchDir unversioned;
    std::ofstream(unversioned.file("746374726c.fw")) << "image";

    testsupport::MemoryStorageApi storage;
    testsupport::MemoryCtrl ctrl("ctrl", &storage);
    ComponentXmlHandler component;
    component.parse(Parts{}.text());

    EXPECT_EQ(component.getImageVersion(&ctrl, first.str()), "2.10");
    EXPECT_EQ(component.getImageVersion(&ctrl, empty.str()), "1.20");
    EXPECT_EQ(component.getImageVersion(&ctrl, unversioned.str()), "1.20");
    EXPECT_EQ(component.getImageVersion(&ctrl, std::vector<std::string>{}), "1.20");
    EXPECT_EQ(component.getImageVersion(&ctrl, std::vector<std::string>{first.str(), second.str()}), "2.10");
    // The empty directory comes first, and as there is a package version, that is the answer at
    // once; the 3.00 in the second directory is not reached.
    EXPECT_EQ(component.getImageVersion(&ctrl, std::vector<std::string>{empty.str(), second.str()}), "1.20");

    // Without a package version the search goes on to the next directory.
    Parts blank;
    // A single blank passes the check for a missing version but reads as empty, which takes the
    // fallback away.
    blank.version = "<version value=' '/>";
    component.parse(blank.text());
    EXPECT_EQ(component.getImageVersion(&ctrl, std::vector<std::string>{}), "");
    EXPECT_EQ(component.getImageVersion(&ctrl, std::vector<std::string>{empty.str(), unversioned.str(), second.str()}),
              "3.00");
}

TEST(ComponentXmlHandler, BlankValuesPassButReadEmpty) {
    Parts parts;
    parts.version = "<version value='   '/>";
    // One en entry with text satisfies the validation, yet the reading takes the first en entry,
    // which is empty.
    parts.name = "<name><name_xlate lang='en'></name_xlate><name_xlate lang='en'>Second</name_xlate></name>";
    ComponentXmlHandler component;
    component.parse(parts.text());
    EXPECT_EQ(component.getVersion(), "");
    EXPECT_EQ(component.getLocalizedName("en"), "");  // the first en entry
}

TEST(ComponentXmlHandler, LoadValidatesAndKeepsTheTreeOnFailure) {
    testsupport::ScratchDir dir;
    Parts parts;
    parts.category = "";
    const std::string text = parts.text();
    std::FILE* f = std::fopen(dir.file("QV0001.xml").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);

    ComponentXmlHandler component;
    // The missing category makes load throw when the tree is already in place, so the file name
    // can still be read. Code that catches the exception must not take the handler for empty.
    EXPECT_THROW(component.load(dir.file("QV0001.xml")), XmlHandlerBase::InvalidOrMissingTagException);
    EXPECT_EQ(component.getFileName(), "QV0001.exe");
}

}  // namespace
