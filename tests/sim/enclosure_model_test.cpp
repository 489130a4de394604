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
    ScsiExchange run(ScsiExchange e) {
        enclosure.execute(e);
        return e;
    }
    std::string revision() { return text(run(dataIn({0x12, 0, 0, 0, 96, 0})).dataIn, 32, 4); }

    EnclosureConfig config = [] {
        EnclosureConfig c;
        c.diagnosticPages[0x01] = {0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07};
        c.readBuffers[0xD0] = {0x10, 0x00, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04};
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

    ScsiExchange pages = run(dataIn({0x1C, 0x01, 0x00, 0x00, 0xFF, 0}));
    EXPECT_EQ(pages.dataIn, (Bytes{0x00, 0x00, 0x00, 0x02, 0x00, 0x01}));
    ScsiExchange config = run(dataIn({0x1C, 0x01, 0x01, 0x04, 0x0C, 0}));
    EXPECT_EQ(config.dataIn, (Bytes{0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07}));
    EXPECT_EQ(senseOf(run(dataIn({0x1C, 0x01, 0x07, 0x04, 0x0C, 0}))), sense(0x05, 0x24, 0x00, {0xC0, 0x00, 0x02}));

    ScsiExchange buffer = run(dataIn({0x3C, 0x01, 0xD0, 0, 0, 0, 0, 0, 0xA4, 0}));
    EXPECT_EQ(buffer.dataIn, (Bytes{0x10, 0x00, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04}));
    ScsiExchange descriptor = run(dataIn({0x3C, 0x03, 0x00, 0, 0, 0, 0, 0, 0x04, 0}));
    EXPECT_EQ(descriptor.dataIn, (Bytes{0x00, 0x80, 0x00, 0x00}));  // byte boundary, 8 MiB
}

TEST_F(Enclosure, BinaryImageInSegmentsAndWhole) {
    Bytes image = sim::storage::makeTestImage("0200", 10000);
    for (std::uint32_t offset = 0; offset < 10000; offset += 4096) {
        std::uint32_t n = std::min<std::uint32_t>(4096, 10000 - offset);
        ASSERT_EQ(run(dataOut(writeBufferCdb(0x07, offset, n, 1), slice(image, offset, n))).status, 0x00);
    }
    EXPECT_EQ(revision(), "0200");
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
        std::size_t end = std::min(text.size(), at + 3000);
        while (end < text.size() && text[end - 1] != '\n') ++end;
        EXPECT_EQ(revision(), "0100");
        ASSERT_EQ(run(dataOut(writeBufferCdb(0x07, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end - at)),
                              slice(text, at, end - at)))
                      .status,
                  0x00);
        at = end;
    }
    EXPECT_EQ(revision(), "0400");
    EXPECT_EQ(enclosure.firmware().download().received(), text);

    // A record whose checksum is wrong spoils the image.
    std::string bad = sim::storage::toSRecords(sim::storage::makeTestImage("0500", 200));
    bad[bad.find("S3") + 10] ^= 1;
    Bytes badText(bad.begin(), bad.end());
    EXPECT_EQ(senseOf(run(dataOut(writeBufferCdb(0x07, 0, static_cast<std::uint32_t>(badText.size())), badText))),
              sense(0x05, 0x26, 0x00, {0x80, 0x00, 0x00}));
    EXPECT_EQ(revision(), "0400");
}

}  // namespace
