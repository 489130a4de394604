// The enclosure version pages: the commands they send, the byte order of the
// page headers, and the version texts parsed from pages laid out here from
// the SES configuration and element descriptor page formats and from the
// component version table.
#include "varn/commands/enclosure_version_pages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scripted_scsi_device.h"

namespace {

using commandstest::ScriptedScsiDevice;
using Bytes = std::vector<std::uint8_t>;

void putBig16(Bytes& b, std::size_t at, std::size_t value) {
    b[at] = static_cast<std::uint8_t>(value >> 8);
    b[at + 1] = static_cast<std::uint8_t>(value);
}

// One element type of an enclosure: its type descriptor header and its
// descriptors in the element descriptor page.
struct ElementType {
    std::uint8_t type = 0x80;
    std::uint8_t elements = 1;
    std::string overall;               // the overall descriptor's text
    std::vector<std::string> element;  // the element descriptors' texts (fewer than elements: empty ones)
};

// SES configuration page (01h): the enclosure descriptor (36 bytes after its
// 4-byte head, the product revision at its bytes 36 to 39), one type
// descriptor header per type, no type texts.
Bytes configurationPage(const std::vector<ElementType>& types, const std::string& revision = "0100") {
    Bytes page(8, 0);
    page[0] = 0x01;
    putBig16(page, 4, 0);
    Bytes enclosure(40, ' ');
    enclosure[0] = 0x11;
    enclosure[1] = 0x00;
    enclosure[2] = static_cast<std::uint8_t>(types.size());
    enclosure[3] = 36;
    std::memset(&enclosure[4], 0x50, 8);
    std::memcpy(&enclosure[36], revision.data(), 4);
    page.insert(page.end(), enclosure.begin(), enclosure.end());
    for (const ElementType& t : types) page.insert(page.end(), {t.type, t.elements, 0x00, 0x00});
    putBig16(page, 2, page.size() - 4);
    page[7] = 0x09;  // generation code 9
    return page;
}

// SES element descriptor page (07h): for each type its overall descriptor,
// then one descriptor per possible element; each a 4-byte head with the
// text length in bytes 2 and 3, then the text.
Bytes elementDescriptorPage(const std::vector<ElementType>& types) {
    Bytes page(8, 0);
    page[0] = 0x07;
    auto descriptor = [&](const std::string& text) {
        page.insert(page.end(), {0x00, 0x00, static_cast<std::uint8_t>(text.size() >> 8),
                                 static_cast<std::uint8_t>(text.size())});
        page.insert(page.end(), text.begin(), text.end());
    };
    for (const ElementType& t : types) {
        descriptor(t.overall);
        for (unsigned k = 0; k < t.elements; ++k) descriptor(k < t.element.size() ? t.element[k] : "");
    }
    putBig16(page, 2, page.size() - 4);
    page[7] = 0x09;
    return page;
}

// Records placed at the start of a larger buffer filled with "7": a read
// beyond a record shows up as a version of sevens.
template <class Record>
struct Arena {
    explicit Arena(const Bytes& content = {}) : bytes(sizeof(Record) + 4096, '7') {
        std::memset(bytes.data(), 0, sizeof(Record));
        if (!content.empty()) std::memcpy(bytes.data(), content.data(), std::min(content.size(), sizeof(Record)));
    }
    Record* record() { return reinterpret_cast<Record*>(bytes.data()); }
    Bytes bytes;
};

TEST(EnclosureVersionPages, SendTheirCommands) {
    Arena<EnclosureConfigurationPage> config;
    Arena<EnclosureElementDescriptorPage> elements;
    Arena<EnclosureVersionTable> table;
    ReadEnclosureConfigurationDiagnosticPage page01(config.record());
    ReadEnclosureSubcomponentVersions2 page07(elements.record());
    ReadEnclosureSubcomponentVersions bufferD0(table.record());
    struct Case {
        ScsiCommand& command;
        Bytes cdb;
        std::uint8_t* data;
        std::uint32_t length;
    } cases[] = {
        {page01, {0x1C, 0x01, 0x01, 0x04, 0x0C, 0x00}, config.bytes.data(), 1032},
        {page07, {0x1C, 0x01, 0x07, 0x04, 0x08, 0x00}, elements.bytes.data(), 1032},
        {bufferD0, {0x3C, 0x01, 0xD0, 0, 0, 0, 0, 0, 0xA4, 0}, table.bytes.data(), 164},
    };
    for (const Case& c : cases) {
        ScriptedScsiDevice device;
        device.script = {commandstest::good(Bytes(2000, 0xEE))};
        ASSERT_TRUE(c.command.execute(device));
        ASSERT_EQ(device.sent.size(), 1u);
        EXPECT_EQ(device.sent[0].cdb, c.cdb);
        EXPECT_EQ(device.sent[0].direction, 0u);
        EXPECT_EQ(device.sent[0].dataLength, c.length);
        // The reply filled the record and nothing beyond it.
        EXPECT_EQ(c.data[c.length - 1], 0xEE);
        EXPECT_EQ(c.data[c.length], '7');
    }
}

TEST(EnclosureVersionPages, PageHeadersInHostOrderAfterASuccessOnly) {
    ElementType drives{0x17, 12, "", {}};
    Arena<EnclosureConfigurationPage> config;
    ScriptedScsiDevice device;
    device.script = {commandstest::good(configurationPage({drives}, "0203"))};
    ReadEnclosureConfigurationDiagnosticPage command(config.record());
    ASSERT_TRUE(command.execute(device));
    EXPECT_EQ(config.record()->pageCode, 0x01);
    EXPECT_EQ(config.record()->pageLength, 48u);
    EXPECT_EQ(config.record()->generationCode, 9u);
    EXPECT_EQ(command.productRevision(), "0203");

    Arena<EnclosureElementDescriptorPage> elements;
    device.sent.clear();
    device.script = {commandstest::good(elementDescriptorPage({drives}))};
    ReadEnclosureSubcomponentVersions2 page07(elements.record());
    ASSERT_TRUE(page07.execute(device));
    EXPECT_EQ(elements.record()->pageLength, 4u + 4u * 13u);
    EXPECT_EQ(elements.record()->generationCode, 9u);

    // A CHECK CONDITION leaves the record as it was.
    Arena<EnclosureConfigurationPage> untouched(Bytes{0x01, 0x00, 0x01, 0x02, 0, 0, 0, 0x09});
    device.script = {commandstest::checkCondition(0x05, 0x24)};
    ReadEnclosureConfigurationDiagnosticPage failing(untouched.record());
    EXPECT_FALSE(failing.execute(device));
    EXPECT_EQ(untouched.bytes[2], 0x01);
    EXPECT_EQ(untouched.bytes[3], 0x02);
    EXPECT_EQ(untouched.bytes[7], 0x09);
}

TEST(EnclosureVersionPages, ProductRevisionKeepsDigitsAndDots) {
    struct Case {
        std::string revision, text;
    } cases[] = {{"0100", "0100"}, {"1.05", "1.05"}, {"A2 1", "21"}, {"    ", ""}, {"v3.1", "3.1"}};
    for (const Case& c : cases) {
        Arena<EnclosureConfigurationPage> config(configurationPage({}, c.revision));
        ReadEnclosureConfigurationDiagnosticPage command(config.record());
        EXPECT_EQ(command.productRevision(), c.text) << c.revision;
    }
}

// ---- The component version table (READ BUFFER D0h) ----

Bytes versionTable(const std::vector<std::pair<std::uint8_t, std::string>>& entries, std::uint8_t marker = 0x10) {
    Bytes table(4, 0);
    for (const auto& [slot, version] : entries) {
        table.insert(table.end(), {marker, 0x00, slot, 0x00});
        table.insert(table.end(), version.begin(), version.end());
    }
    return table;
}

TEST(EnclosureVersionTable, SlotTexts) {
    using Slots = std::vector<std::string>;
    Bytes stopped = versionTable({{1, "2.00"}, {2, "3.00"}});
    stopped[4 + 8] = 0x00;  // the second entry is not in use: the table ends there
    Bytes full;
    {
        std::vector<std::pair<std::uint8_t, std::string>> twenty;
        for (int k = 0; k < 20; ++k) twenty.push_back({static_cast<std::uint8_t>(k % 2), "1.0" + std::to_string(k % 10)});
        full = versionTable(twenty);
    }
    struct Case {
        const char* what;
        Bytes table;
        Slots slots;
    } cases[] = {
        {"first entry not in use", versionTable({{0, "1.00"}}, 0x00), Slots(7)},
        {"two versions of slot 2 in order", versionTable({{2, "1.05"}, {2, "1.06"}}),
         {"", "", "(1) 1.05, (2) 1.06", "", "", "", ""}},
        {"only digits and dots survive", versionTable({{0, "A2 1"}}), {"(1) 21", "", "", "", "", "", ""}},
        {"an empty version is skipped, not counted", versionTable({{3, "    "}, {3, "4.10"}}),
         {"", "", "", "(1) 4.10", "", "", ""}},
        {"slots 7 and above are ignored", versionTable({{7, "9.99"}, {255, "9.98"}, {6, "0.90"}}),
         {"", "", "", "", "", "", "(1) 0.90"}},
        {"the first entry not in use ends the table", stopped, {"", "(1) 2.00", "", "", "", "", ""}},
        {"twenty entries, none read beyond the record", full,
         {"(1) 1.00, (2) 1.02, (3) 1.04, (4) 1.06, (5) 1.08, (6) 1.00, (7) 1.02, (8) 1.04, (9) 1.06, (10) 1.08",
          "(1) 1.01, (2) 1.03, (3) 1.05, (4) 1.07, (5) 1.09, (6) 1.01, (7) 1.03, (8) 1.05, (9) 1.07, (10) 1.09", "",
          "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Arena<EnclosureVersionTable> table(c.table);
        // Beyond the record: entries in use that must not be read.
        for (std::size_t at = 164; at + 8 <= table.bytes.size(); at += 8)
            std::memcpy(&table.bytes[at], "\x10\x00\x00\x00" "5.55", 8);
        ReadEnclosureSubcomponentVersions command(table.record());
        ASSERT_TRUE(command.parseVersions());
        for (unsigned slot = 0; slot < 7; ++slot) EXPECT_EQ(command.version(slot), c.slots[slot]) << slot;
        EXPECT_EQ(command.version(7), "");
        // Parsing again gives the same texts, not doubled ones.
        command.parseVersions();
        EXPECT_EQ(command.version(2), c.slots[2]);
    }
}

// ---- The element descriptor page ----

// An enclosure of 22 element types, as the supported enclosures report
// them, with versions where the slot carries one.
std::vector<ElementType> twentyTwoTypes() {
    std::vector<ElementType> types(22);
    for (unsigned j = 0; j < 22; ++j) types[j].type = static_cast<std::uint8_t>(j + 1);
    types[0] = {0x17, 4, "Drive bays", {"9.01", "9.02", "9.03", "9.04"}};  // a slot without versions
    types[3] = {0x02, 2, "3.10 Power supplies", {"ignored 1", "ignored 2"}};
    types[4] = {0x03, 3, "", {"1.05", "1.06", "1.07"}};
    types[5] = {0x03, 2, "", {}};
    types[10] = {0x18, 2, "", {"A2 1", "2.5A"}};
    types[12] = {0x0E, 1, "", {"2.00 Link module"}};
    types[16] = {0x18, 2, "", {"    ", "4.00"}};
    types[19] = {0x04, 0, "5.00", {}};  // no possible elements: nothing read
    return types;
}

TEST(EnclosureElementDescriptors, SlotTexts) {
    std::vector<ElementType> types = twentyTwoTypes();
    Arena<EnclosureConfigurationPage> config(configurationPage(types));
    Arena<EnclosureElementDescriptorPage> elements(elementDescriptorPage(types));
    ReadEnclosureSubcomponentVersions2 command(elements.record());
    ASSERT_TRUE(command.parseVersions(*config.record()));
    std::vector<std::string> expected(22);
    expected[3] = "(1) 3.10";
    expected[4] = "(1) 1.05, (2) 1.06, (3) 1.07";
    expected[6] = "(1) 2.00";  // empty, copied from slot 12
    expected[10] = "(1) 21, (2) 2.5";
    expected[12] = "(1) 2.00";
    expected[16] = "(1) 4.00";
    for (unsigned slot = 0; slot < 22; ++slot) EXPECT_EQ(command.version(slot), expected[slot]) << slot;
    EXPECT_EQ(command.version(22), "");
}

TEST(EnclosureElementDescriptors, SlotSixAndTwelveEndEqual) {
    std::vector<ElementType> types = twentyTwoTypes();
    types[6] = {0x0E, 1, "1.50", {}};
    types[12] = {0x0E, 1, "", {}};
    Arena<EnclosureConfigurationPage> config(configurationPage(types));
    Arena<EnclosureElementDescriptorPage> elements(elementDescriptorPage(types));
    ReadEnclosureSubcomponentVersions2 command(elements.record());
    command.parseVersions(*config.record());
    EXPECT_EQ(command.version(6), "(1) 1.50");
    EXPECT_EQ(command.version(12), "(1) 1.50");
}

TEST(EnclosureElementDescriptors, NothingIsReadBeyondTheRecord) {
    // Descriptor lengths that lead the walk out of the record.
    {
        std::vector<ElementType> types = twentyTwoTypes();
        types[1] = {0x17, 255, "", {std::string(255, 'x')}};
        Arena<EnclosureConfigurationPage> config(configurationPage(types));
        Arena<EnclosureElementDescriptorPage> elements(elementDescriptorPage(types));
        ReadEnclosureSubcomponentVersions2 command(elements.record());
        ASSERT_TRUE(command.parseVersions(*config.record()));
        for (unsigned slot = 0; slot < 22; ++slot) EXPECT_EQ(command.version(slot), "") << slot;
    }
    // A version whose four bytes would reach past the record is skipped; the
    // element versions before it are kept.
    {
        // Four types of 8 + 244 bytes put slot 4's overall descriptor at
        // E position 1008 and its first element descriptor at 1012: the
        // first version lies at 1016, the second at 1024, past the record.
        std::vector<ElementType> types(5);
        for (unsigned j = 0; j < 4; ++j) types[j] = {0x17, 1, std::string(244, 'd'), {}};
        types[4] = {0x03, 2, "", {"7.01", "7.02"}};
        Bytes page = elementDescriptorPage(types);
        ASSERT_EQ(page.size(), 8u + 1028u);
        Arena<EnclosureConfigurationPage> config(configurationPage(types));
        Arena<EnclosureElementDescriptorPage> elements(page);
        ReadEnclosureSubcomponentVersions2 command(elements.record());
        command.parseVersions(*config.record());
        EXPECT_EQ(command.version(3), "");
        EXPECT_EQ(command.version(4), "(1) 7.01");
    }
}

TEST(EnclosureElementDescriptors, AnEmptyRecordGivesEmptyTexts) {
    Arena<EnclosureConfigurationPage> config;
    Arena<EnclosureElementDescriptorPage> elements;
    ReadEnclosureSubcomponentVersions2 command(elements.record());
    EXPECT_TRUE(command.parseVersions(*config.record()));
    for (unsigned slot = 0; slot < 22; ++slot) EXPECT_EQ(command.version(slot), "") << slot;
}

}  // namespace
