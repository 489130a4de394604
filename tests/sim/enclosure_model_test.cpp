/*
 * Drives a simulated enclosure services processor with raw SCSI commands and checks its replies
 * byte by byte. Each test builds a CDB, sends it through the fixture's run() and looks at the
 * returned data, status or sense. The tests cover three areas: the identity and diagnostic pages,
 * the version table read by READ BUFFER, and the firmware downloads sent by WRITE BUFFER. The
 * fixture's model keeps its state from one run() to the next, so a finished download shows in
 * later INQUIRY data. GoogleTest builds a new fixture for each test, so no revision carries over.
 */
#include "sim/storage/enclosure_model.h"

#include <gtest/gtest.h>

#include "scsi_exchanges.h"
#include "sim/storage/microcode_download.h"

namespace {

using namespace simtest;
using sim::storage::EnclosureConfig;
using sim::storage::EnclosureModel;

class Enclosure : public ::testing::Test {
protected:
    // Takes the exchange by value and returns the executed copy, so a test can write the command
    // and read the reply in one expression. The model itself is shared by the calls within one
    // test.
    ScsiExchange run(ScsiExchange e) {
        enclosure.execute(e);
        return e;
    }
    // Reads the product revision level, the four characters at offset 32 of the standard INQUIRY
    // data, so it shows what the model reports now and not what was last sent.
    std::string revision() { return text(run(dataIn({0x12, 0, 0, 0, 96, 0})).dataIn, 32, 4); }

    // Must stay declared before enclosure, because members are initialised in declaration order
    // and the model is built from it. In each element type the third text goes to the
    // configuration page, and the fourth is the overall text of the element descriptor page,
    // followed by the texts of the single elements.
    EnclosureConfig config = [] {
        EnclosureConfig c;
        c.elementTypes = {
            {0x17, 2, "Bays", "", {"1.05 bay 0", "1.06 bay 1"}},
            {0x02, 1, "", "3.10 PSU", {}},
            {0x0E, 0, "Expanders", "", {}},
        };
        c.componentVersions = {{2, "1.05"}, {0, "210"}};
        return c;
    }();
    EnclosureModel enclosure{config};
};

TEST_F(Enclosure, IdentifiesAsAnEnclosureServicesProcessor) {
    ScsiExchange inquiry = run(dataIn({0x12, 0, 0, 0, 96, 0}));
    EXPECT_EQ(inquiry.dataIn[0], 0x0D);
    EXPECT_EQ(inquiry.dataIn[6] & 0x40, 0x40);  // EncServ
    EXPECT_EQ(text(inquiry.dataIn, 16, 16), "ZT BACKPLANE 12 ");
    EXPECT_EQ(text(inquiry.dataIn, 32, 4), "0100");

    // RECEIVE DIAGNOSTIC RESULTS for page 00h, the list of supported pages: a length of 4, then
    // the page codes 00h, 01h, 07h and 0Eh.
    ScsiExchange pages = run(dataIn({0x1C, 0x01, 0x00, 0x00, 0xFF, 0}));
    EXPECT_EQ(pages.dataIn, (Bytes{0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x07, 0x0E}));
    // Page 02h is not in that list. The sense is ILLEGAL REQUEST, invalid field in CDB, and its
    // last three bytes point at byte 2 of the CDB, which holds the page code.
    EXPECT_EQ(senseOf(run(dataIn({0x1C, 0x01, 0x02, 0x04, 0x0C, 0}))), sense(0x05, 0x24, 0x00, {0xC0, 0x00, 0x02}));
    ScsiExchange descriptor = run(dataIn({0x3C, 0x03, 0x00, 0, 0, 0, 0, 0, 0x04, 0}));
    EXPECT_EQ(descriptor.dataIn, (Bytes{0x00, 0x80, 0x00, 0x00}));  // byte boundary, 8 MiB
}

TEST_F(Enclosure, ConfigurationPage) {
    ScsiExchange page = run(dataIn({0x1C, 0x01, 0x01, 0x04, 0x0C, 0}));
    // The enclosure descriptor takes bytes 8 to 47. Its own length of 36 leaves out its first four
    // bytes, so the whole descriptor has 40.
    Bytes expected = {0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0,  // header, page length below
                      0x11, 0x00, 0x03, 36,                  // one process, primary, three types
                      0x50, 0x00, 0xB5, 0xA0, 0x00, 0x00, 0x0E, 0x00};  // logical identifier
    for (char c : std::string("ZENTARO ZT BACKPLANE 12 0100")) expected.push_back(static_cast<std::uint8_t>(c));
    // One four-byte header for each type: element type, possible elements, subenclosure 0 and the
    // length of the type's text. The texts follow together after the last header, without
    // separators, so these lengths are the only way to split "BaysExpanders" into 4 and 9
    // characters.
    expected.insert(expected.end(), {0x17, 2, 0, 4, 0x02, 1, 0, 0, 0x0E, 0, 0, 9});
    for (char c : std::string("BaysExpanders")) expected.push_back(static_cast<std::uint8_t>(c));
    // The page has 48 + 12 + 13 = 73 bytes, so the length is 69. The shortened read below expects
    // the same 69, as a cut reply still states the full page length.
    expected[3] = static_cast<std::uint8_t>(expected.size() - 4);
    EXPECT_EQ(page.dataIn, expected);
    // Cut to the allocation length.
    EXPECT_EQ(run(dataIn({0x1C, 0x01, 0x01, 0x00, 0x08, 0})).dataIn, Bytes(expected.begin(), expected.begin() + 8));
}

TEST_F(Enclosure, ElementDescriptorPage) {
    ScsiExchange page = run(dataIn({0x1C, 0x01, 0x07, 0x04, 0x08, 0}));
    Bytes expected = {0x07, 0x00, 0x00, 0x00, 0, 0, 0, 0};
    // Appends one descriptor: three zero bytes, a one-byte text length, then the text. An empty
    // text still gives the four-byte header, which keeps the position of the later elements.
    auto descriptor = [&](const std::string& text) {
        expected.insert(expected.end(), {0, 0, 0, static_cast<std::uint8_t>(text.size())});
        for (char c : text) expected.push_back(static_cast<std::uint8_t>(c));
    };
    descriptor("");  // bays: no overall text, two elements
    descriptor("1.05 bay 0");
    descriptor("1.06 bay 1");
    descriptor("3.10 PSU");  // one power supply without element text
    descriptor("");
    descriptor("");  // expanders: overall only, no possible elements
    // Six headers of 4 bytes, 28 characters of text and the 8 bytes in front make 60, so the
    // length is 56.
    expected[3] = static_cast<std::uint8_t>(expected.size() - 4);
    EXPECT_EQ(page.dataIn, expected);
}

TEST_F(Enclosure, ComponentVersionTable) {
    ScsiExchange table = run(dataIn({0x3C, 0x01, 0xD0, 0, 0, 0, 0, 0, 0xA4, 0}));
    // The length counts two entries of 8 bytes, in the order of the configuration and not sorted
    // by component. Versions are filled up to four characters, so "210" ends in a space.
    EXPECT_EQ(table.dataIn, (Bytes{0, 0, 0, 16,                                 // two entries
                                   0x10, 0, 2, 0, '1', '.', '0', '5',           // component 2
                                   0x10, 0, 0, 0, '2', '1', '0', ' '}));        // component 0
    // A raw buffer or page of the scenario replaces the built one.
    EnclosureConfig raw = config;
    // These bytes come back exactly as given, with no length header put in front. The page below
    // replaces a built page in the same way.
    raw.readBuffers[0xD0] = {0x10, 0x00, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04};
    raw.diagnosticPages[0x01] = {0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07};
    // run() speaks only to the fixture's own model, so this second one is driven through execute()
    // directly.
    EnclosureModel other{raw};
    ScsiExchange buffer = dataIn({0x3C, 0x01, 0xD0, 0, 0, 0, 0, 0, 0xA4, 0});
    other.execute(buffer);
    EXPECT_EQ(buffer.dataIn, raw.readBuffers[0xD0]);
    ScsiExchange page = dataIn({0x1C, 0x01, 0x01, 0x04, 0x0C, 0});
    other.execute(page);
    EXPECT_EQ(page.dataIn, raw.diagnosticPages[0x01]);
    // Without component versions there is no buffer D0h.
    EnclosureModel plain{EnclosureConfig{}};
    ScsiExchange none = dataIn({0x3C, 0x01, 0xD0, 0, 0, 0, 0, 0, 0xA4, 0});
    plain.execute(none);
    EXPECT_EQ(senseOf(none), sense(0x05, 0x24, 0x00, {0xC0, 0x00, 0x02}));
}

TEST_F(Enclosure, TheConfigurationPageReportsTheActiveRevision) {
    Bytes image = sim::storage::makeTestImage("0207", 3000);
    // WRITE BUFFER mode 05h carries the whole image in one command, and the new revision is active
    // as soon as it returns.
    ASSERT_EQ(run(dataOut(writeBufferCdb(0x05, 0, 3000), image)).status, 0x00);
    ScsiExchange page = run(dataIn({0x1C, 0x01, 0x01, 0x04, 0x0C, 0}));
    // Offset 44 holds the last four bytes of the enclosure descriptor, where the page above had
    // "0100".
    EXPECT_EQ(text(page.dataIn, 44, 4), "0207");
}

TEST_F(Enclosure, AnImageWhoseRevisionIsNotAsciiIsRefused) {
    // Values with the top bit set, from the lowest, 80h, to the highest, FFh. The image is made
    // anew on each turn so that only one changed byte is under test.
    for (std::uint8_t byte : {0x80, 0xC3, 0xFF}) {
        Bytes image = sim::storage::makeTestImage("0207", 3000);
        image[13] = byte;
        // Invalid field in the parameter list. The first of the last three bytes is 80h and not
        // C0h, so the pointer refers to the data sent and not to the CDB.
        EXPECT_EQ(senseOf(run(dataOut(writeBufferCdb(0x05, 0, 3000), image))), sense(0x05, 0x26, 0x00, {0x80, 0x00, 0x00}))
            << int{byte};
        EXPECT_EQ(revision(), "0100");
    }
}

TEST_F(Enclosure, BinaryImageInSegmentsAndWhole) {
    Bytes image = sim::storage::makeTestImage("0200", 10000);
    // Mode 07h sends the image in pieces: 4096 bytes at offset 0, 4096 at 4096 and the remaining
    // 1808 at 8192. No closing command follows, so the model itself has to notice that the last
    // piece completes the image.
    for (std::uint32_t offset = 0; offset < 10000; offset += 4096) {
        std::uint32_t n = std::min<std::uint32_t>(4096, 10000 - offset);
        ASSERT_EQ(run(dataOut(writeBufferCdb(0x07, offset, n, 1), slice(image, offset, n))).status, 0x00);
    }
    EXPECT_EQ(revision(), "0200");
    // A second download on the same model has to start afresh and leave nothing of the segmented
    // one behind.
    Bytes next = sim::storage::makeTestImage("0300", 3000);
    ASSERT_EQ(run(dataOut(writeBufferCdb(0x05, 0, 3000), next)).status, 0x00);
    EXPECT_EQ(revision(), "0300");
}

TEST_F(Enclosure, SRecordTextInChunks) {
    Bytes image = sim::storage::makeTestImage("0400", 5000);
    std::string records = sim::storage::toSRecords(image);
    Bytes text(records.begin(), records.end());
    // Chunks that end at record ends, as the host sends them.
    std::size_t at = 0;
    while (at < text.size()) {
        // Starts from 3000 characters and moves the end forward to just after the next newline, so
        // no record is split between two commands. The bound on the text's size ends the search at
        // the last chunk.
        std::size_t end = std::min(text.size(), at + 3000);
        while (end < text.size() && text[end - 1] != '\n') ++end;
        // Checked before every chunk: a partly received image must leave the old revision active.
        EXPECT_EQ(revision(), "0100");
        ASSERT_EQ(run(dataOut(writeBufferCdb(0x07, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end - at)),
                              slice(text, at, end - at)))
                      .status,
                  0x00);
        at = end;
    }
    EXPECT_EQ(revision(), "0400");
    // The download keeps the text as it was sent, not the binary decoded from it.
    EXPECT_EQ(enclosure.firmware().download().received(), text);

    // A record whose checksum is wrong spoils the image.
    std::string bad = sim::storage::toSRecords(sim::storage::makeTestImage("0500", 200));
    // Characters 4 to 11 of an S3 record are its address digits, so the changed one at 10 alters
    // the address while the record keeps its old checksum.
    bad[bad.find("S3") + 10] ^= 1;
    Bytes badText(bad.begin(), bad.end());
    EXPECT_EQ(senseOf(run(dataOut(writeBufferCdb(0x07, 0, static_cast<std::uint32_t>(badText.size())), badText))),
              sense(0x05, 0x26, 0x00, {0x80, 0x00, 0x00}));
    // The refused image leaves the revision of the last good download in place.
    EXPECT_EQ(revision(), "0400");
}

}  // namespace
