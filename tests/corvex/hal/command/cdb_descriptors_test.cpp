/*
 * Checks the SCSI and vendor descriptors: the bytes they build, the parameters they refuse, and
 * how the buffer commands cut an image into segments. Fixed commands are made by small factories
 * and compared as byte vectors through the common CDBInterface. WriteBuffer and ReadBuffer have no
 * single CDB; nextSegment builds one per call and advances the caller's offset and remaining size
 * by reference, so a caller loops until nothing remains. The tests also pin down that a refused
 * call changes neither the counters nor the CDB built before it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvex/hal/command/i2c_device.h"
#include "corvex/hal/command/inquiry.h"
#include "corvex/hal/command/mode_sense10.h"
#include "corvex/hal/command/read_buffer.h"
#include "corvex/hal/command/report_supported_op_codes.h"
#include "corvex/hal/command/unit_commands.h"
#include "corvex/hal/command/write_buffer.h"

namespace {

using hal::CDBInterface;
using Bytes = std::vector<std::uint8_t>;

// An empty vector stands for a descriptor that has not built a CDB, which keeps the null pointer
// out of the copy.
Bytes cdbOf(const CDBInterface& cdb) {
    if (cdb.getCDB() == nullptr) return {};
    return Bytes(cdb.getCDB(), cdb.getCDB() + cdb.getCDBLength());
}

// The detail of the refusal that action throws; "(accepted)" when none.
std::string refusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const CDBInterface::InvalidCDBParametersException& e) {
        EXPECT_EQ(e.message(), "CDB was created with invalid parameters");
        // A refusal happens before anything is sent, so the exception is expected to carry status
        // 0.
        EXPECT_EQ(e.getStatus(), 0);
        return e.detail();
    }
    return "(accepted)";
}

// One row of the byte table. The descriptor is made through a factory, as the types differ and
// some need setter calls after construction before their bytes are complete.
struct BytesCase {
    const char* name;
    std::function<std::unique_ptr<CDBInterface>()> make;
    Bytes cdb;
    // The data size the descriptor reports, 0 where it reports no data segment.
    std::uint64_t segmentSize;
};

TEST(CdbDescriptors, BuildTheirBytes) {
    const std::vector<BytesCase> cases = {
        {"standard INQUIRY", [] { return std::make_unique<hal::Inquiry>(95, false, 0); },
         {0x12, 0x00, 0x00, 0x00, 0x5F, 0x00}, 95},
        {"VPD 83h INQUIRY", [] { return std::make_unique<hal::Inquiry>(255, true, 0x83); },
         {0x12, 0x01, 0x83, 0x00, 0xFF, 0x00}, 255},
        {"INQUIRY of 16 bits", [] { return std::make_unique<hal::Inquiry>(0x1234, true, 0); },
         {0x12, 0x01, 0x00, 0x12, 0x34, 0x00}, 0x1234},
        {"MODE SENSE(10)", [] { return std::make_unique<hal::ModeSense10>(4096, 0x3F, 0xFF); },
         {0x5A, 0x08, 0x3F, 0xFF, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00}, 4096},
        {"MODE SENSE(10) page 09h", [] { return std::make_unique<hal::ModeSense10>(24, 0x09, 0); },
         {0x5A, 0x08, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x00}, 24},
        {"supported WRITE BUFFER modes", [] { return std::make_unique<hal::GetSupportedWriteBufferModes>(44); },
         {0xA3, 0x0C, 0x02, 0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00}, 44},
        {"REQUEST SENSE",
         [] {
             auto cdb = std::make_unique<hal::RequestSense>();
             // The length lands in byte 4 of the CDB, yet the row expects a segment size of 0:
             // this setter does not declare a data segment.
             cdb->setAllocationLength(0x60);
             return cdb;
         },
         {0x03, 0x00, 0x00, 0x00, 0x60, 0x00}, 0},
        {"START STOP UNIT, start and immediate",
         [] {
             auto cdb = std::make_unique<hal::StartStopUnit>();
             // Start is bit 0 of byte 4 and immediate is bit 0 of byte 1, so the two 0x01 bytes
             // come from different setters.
             cdb->setStart(true);
             cdb->setImmediate(true);
             return cdb;
         },
         {0x1B, 0x01, 0x00, 0x00, 0x01, 0x00}, 0},
        {"TEST UNIT READY", [] { return std::make_unique<hal::TestUnitReady>(); }, {0, 0, 0, 0, 0, 0}, 0},
        {"boot-strap read",
         [] {
             auto cdb = std::make_unique<hal::ReadI2CDevice>(0x26);
             // For a read, the size shows up only as the segment size; bytes 2-5, where a write
             // has its offset and size, stay zero.
             cdb->setRead(2048);
             return cdb;
         },
         {0x26, 0, 0, 0, 0, 0, 0x42, 0, 0xD4, 0x01, 0, 0, 0, 0, 0, 0}, 2048},
        {"boot-strap write of one byte at 2045",
         [] {
             auto cdb = std::make_unique<hal::WriteI2CDevice>(0x27);
             // The offset 2045 = 0x07FD is stored low byte first as FD 07, followed by the size 1
             // as 01 00.
             cdb->setWrite(2045, 1);
             return cdb;
         },
         {0x27, 0, 0xFD, 0x07, 0x01, 0x00, 0x42, 0, 0xD4, 0x01, 0, 0, 0, 0, 0, 0}, 1},
        {"diagnostic CDB, fields low byte first",
         [] {
             auto cdb = std::make_unique<hal::XVDiagnosticFWBase>(0x27);
             // The two 16-bit values are swapped into bytes 2-5 as 34 12 78 56, and the two single
             // bytes follow in 8 and 9, where the boot-strap commands have D4 01.
             cdb->build(0x1234, 0x5678, 0x09, 0x0A);
             return cdb;
         },
         {0x27, 0, 0x34, 0x12, 0x78, 0x56, 0x42, 0, 0x09, 0x0A, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        // Names the row in any failure below, since the checks are the same for every row.
        SCOPED_TRACE(c.name);
        const auto cdb = c.make();
        EXPECT_EQ(cdbOf(*cdb), c.cdb);
        // The opcode is kept apart from the CDB bytes, so the two are checked against each other.
        EXPECT_EQ(cdb->getOpcode(), c.cdb[0]);
        EXPECT_EQ(cdb->getSegmentSize(), c.segmentSize);
        EXPECT_EQ(cdb->getSegmentOffset(), 0u);
    }
}

TEST(CdbDescriptors, RefuseWhatTheCdbCannotCarry) {
    // 2^24, the first value that does not fit in the 24-bit offset and size fields.
    constexpr std::uint64_t big = std::uint64_t{1} << 24;
    // For the buffer commands the detail recites the rules of the mode, not just the broken one,
    // so a row's text can name fields that were fine. Mode 05h with only an oversized image still
    // lists the offset and the mode-specific bits. Changing a rule for a mode therefore changes
    // the text of its rows here.
    const struct {
        std::function<void()> action;
        std::string detail;
    } cases[] = {
        {[] { hal::Inquiry(0, false, 0); }, "Inquiry data size must be non-0\n"},
        {[] { hal::Inquiry(65536, false, 0); }, "Inquiry data size must fit in 16 bits\n"},
        {[] { hal::Inquiry(10, true, 256); }, "Inquiry VPD Page Code must fit in 8 bits\n"},
        {[] { hal::Inquiry(10, false, 1); }, "Non-0 Page Code with clear EVPD flag\n"},
        {[] { hal::ModeSense10(0, 0, 0); }, "Mode Sense 10 data size must be non-0\n"},
        {[] { hal::ModeSense10(65536, 0, 0); }, "Mode Sense 10 data size must fit in 16 bits\n"},
        {[] { hal::ModeSense10(24, 64, 0); }, "Mode Sense 10 page code must fit in 6 bits\n"},
        {[] { hal::ModeSense10(24, 9, 256); }, "Mode Sense 10 subpage code must fit in 8 bits\n"},
        {[] { hal::GetSupportedWriteBufferModes(0); }, "Allocation length cannot be zero\n"},
        {[] { hal::WriteBuffer(0x3B, 0); }, "Read/Write Buffer segment size must be non-zero"},
        {[] { hal::ReadBuffer(0x3C, 1000); },
         "Read/Write Buffer segment size must be an integral number of 512-byte blocks"},
        {[] { hal::WriteBuffer(0x3B, 0x1000000); }, "Read/Write Buffer segment size must fit in 24 bits"},
        {[] {
             // Only the size is out of range. Mode 05h sends the whole image at once, so the full
             // remaining size has to fit in the CDB.
             std::uint64_t offset = 0, remaining = big;
             hal::WriteBuffer(0x3B, 0x8000).nextSegment(0x05, offset, remaining, 0);
         },
         "Size for mode 0x5 must fit in 24 bits\nOffset for mode 0x5 must fit in 24 bits\n"
         "Mode specific bits for mode 0x5 should be zero"},
        {[] {
             // Mode 07h has no size rule in its text, because it is cut into segments of the
             // default size; here the offset is what overflows.
             std::uint64_t offset = big, remaining = 512;
             hal::WriteBuffer(0x3B, 0x8000).nextSegment(0x07, offset, remaining, 0);
         },
         "Offset for mode 0x7 must fit in 24 bits\nMode specific bits for mode 0x7 should be zero"},
        {[] {
             // The counters are valid; the last argument, mode-specific bits of 1, causes the
             // refusal.
             std::uint64_t offset = 0, remaining = 512;
             hal::WriteBuffer(0x3B, 0x8000).nextSegment(0x0E, offset, remaining, 1);
         },
         "Offset for mode 0xE must fit in 24 bits\nMode specific bits for mode 0xE should be zero"},
        {[] {
             // Mode 0Ah accepts only offset 0, so even an offset of one full block is refused.
             std::uint64_t offset = 512, remaining = 512;
             hal::WriteBuffer(0x3B, 0x8000).nextSegment(0x0A, offset, remaining, 0);
         },
         "Size for mode 0xA must fit in 24 bits\nOffset for mode 0xA must be 0\n"
         "Mode specific bits for mode 0xA must be zero"},
        {[] {
             // 8 is the first value that needs a fourth bit; 7 would be the largest that fits in
             // three.
             std::uint64_t offset = 0, remaining = 512;
             hal::WriteBuffer(0x3B, 0x8000).nextSegment(0x0D, offset, remaining, 8);
         },
         "Offset for mode 0xD must fit in 24 bits\nMode specific bits for mode 0xD must fit in 3 bits"},
        {[] {
             // Activation carries no data, so a single remaining byte is enough to refuse it.
             std::uint64_t offset = 0, remaining = 1;
             hal::WriteBuffer(0x3B, 0x8000).nextSegment(0x0F, offset, remaining, 0);
         },
         "Size for mode 0xF should be zero\nOffset for mode 0xF should be zero\n"
         "Mode specific bits for mode 0xF should be zero"},
        {[] {
             std::uint64_t offset = 0, remaining = 512;
             hal::WriteBuffer(0x3B, 0x8000).nextSegment(0x01, offset, remaining, 0);
         },
         "Unknown WriteBuffer mode 0x1"},
        {[] {
             // The check is on the whole remaining size, although one segment would take no more
             // than 0x8000 bytes of it.
             std::uint64_t offset = 0, remaining = big;
             hal::ReadBuffer(0x3C, 0x8000).nextSegment(0x02, offset, remaining);
         },
         "Size for mode 0x2 must fit in 24 bits\nOffset for mode 0x2 must fit in 24 bits\n"},
        {[] {
             std::uint64_t offset = 1, remaining = 64;
             hal::ReadBuffer(0x3C, 0x8000).nextSegment(0x0A, offset, remaining);
         },
         "Offset for mode 0xA must be 0\nSize for mode 0xA must fit in 24 bits\n"},
        {[] {
             std::uint64_t offset = 0, remaining = 64;
             hal::ReadBuffer(0x3C, 0x8000).nextSegment(0x01, offset, remaining);
         },
         "Unsupported ReadBuffer mode 0x1\n"},
        {[] { hal::ReadI2CDevice(0x26).setRead(0); }, "Size must be between 1 to 2048\n"},
        {[] { hal::ReadI2CDevice(0x26).setRead(2049); }, "Size must be between 1 to 2048\n"},
        {[] { hal::WriteI2CDevice(0x27).setWrite(0, 2049); }, "Size must be between 1 to 2048\n"},
        {[] { hal::WriteI2CDevice(0x27).setWrite(2048, 1); }, "Offset must be between 0 to 2047\n"},
        {[] { hal::WriteI2CDevice(0x27).setWrite(2047, 2); }, "Offset plus size must not exceed 2048\n"},
        {[] { hal::WriteI2CDevice(0x27).setWrite(0, 2048); }, "(accepted)"},
        {[] {
             // The default segment size must be a multiple of 512, but the image itself need not
             // be: 0x12345 bytes are accepted.
             std::uint64_t offset = 0, remaining = 0x12345;
             hal::WriteBuffer(0x3B, 0x8000).nextSegment(0x07, offset, remaining, 0);
         },
         "(accepted)"},
    };
    // The accepting rows go through the same comparison, so a rule that becomes too strict fails
    // here as well.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.action), c.detail);
}

TEST(CdbDescriptors, WriteBufferSegmentsAnImageByMode) {
    hal::WriteBuffer write(0x3B, 0x8000);
    // The constructor fixes the opcode and the default size; there are no CDB bytes, and their
    // length is 0, until the first nextSegment.
    EXPECT_EQ(write.getCDB(), nullptr);
    EXPECT_EQ(write.getCDBLength(), 0u);
    EXPECT_EQ(write.getOpcode(), 0x3B);

    // Mode 0Eh: segments of the default size.
    std::uint64_t offset = 0, remaining = 0x12345;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> segments;
    // Ends because nextSegment takes min(remaining, 0x8000) from remaining: 0x12345 leaves 0xA345,
    // then 0x2345, then 0.
    while (remaining != 0) {
        const std::uint64_t size = write.nextSegment(0x0E, offset, remaining, 0);
        // The offset is read from the descriptor, as the offset variable has already moved on to
        // the next segment.
        segments.emplace_back(write.getSegmentOffset(), size);
        EXPECT_EQ(write.getSegmentSize(), size);
        EXPECT_EQ(write.getMode(), 0x0E);
    }
    EXPECT_EQ(segments, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                            {0, 0x8000}, {0x8000, 0x8000}, {0x10000, 0x2345}}));
    // Offset and size are stored high byte first: 0x010000 in bytes 3-5 and 0x002345 in bytes 6-8.
    EXPECT_EQ(cdbOf(write), (Bytes{0x3B, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x23, 0x45, 0x00}));
    EXPECT_EQ(offset, 0x12345u);

    // A refused segment leaves the descriptor and the counters as they were.
    std::uint64_t badOffset = 0, badRemaining = 1;
    // One remaining byte breaks the activation rule. All the checks have to come before the first
    // change, or the older segment would be half overwritten.
    EXPECT_THROW(write.nextSegment(0x0F, badOffset, badRemaining, 0), CDBInterface::InvalidCDBParametersException);
    EXPECT_EQ(badOffset, 0u);
    EXPECT_EQ(badRemaining, 1u);
    EXPECT_EQ(write.getSegmentOffset(), 0x10000u);
    EXPECT_EQ(write.getSegmentSize(), 0x2345u);
    EXPECT_EQ(cdbOf(write), (Bytes{0x3B, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x23, 0x45, 0x00}));

    // Activation: no data.
    offset = remaining = 0;
    // The same descriptor is reused after the last segment, so the zeros that follow show that its
    // offset and size were cleared.
    EXPECT_EQ(write.nextSegment(0x0F, offset, remaining, 0), 0u);
    EXPECT_EQ(cdbOf(write), (Bytes{0x3B, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(write.getSegmentSize(), 0u);

    // Mode 05h: the whole image in one command.
    hal::WriteBuffer whole(0x3B, 0x8000);
    offset = 0;
    remaining = 0x12345;
    // The default of 0x8000 does not limit this mode: all 0x12345 bytes go in one call and
    // remaining drops to 0.
    EXPECT_EQ(whole.nextSegment(0x05, offset, remaining, 0), 0x12345u);
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(cdbOf(whole), (Bytes{0x3B, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x00}));

    // Mode 0Dh carries mode-specific bits.
    hal::WriteBuffer specific(0x3B, 0x8000);
    offset = 0;
    remaining = 0x200;
    specific.nextSegment(0x0D, offset, remaining, 6);
    // The mode-specific bits fill the top three bits of byte 1 and the mode the lower five: 6 << 5
    // | 0x0D = 0xC0 | 0x0D = 0xCD.
    EXPECT_EQ(cdbOf(specific)[1], 0xCD);
    // getMode gives the mode without the mode-specific bits, not the raw byte 1.
    EXPECT_EQ(specific.getMode(), 0x0D);
}

TEST(CdbDescriptors, ReadBufferSegmentsEveryMode) {
    hal::ReadBuffer read(0x3C, 0x8000);
    // A read may start past 0. The 0x9000 bytes split into 0x8000 and a rest of 0x1000.
    std::uint64_t offset = 0x10000, remaining = 0x9000;
    EXPECT_EQ(read.nextSegment(0x02, offset, remaining), 0x8000u);
    EXPECT_EQ(cdbOf(read), (Bytes{0x3C, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00}));
    EXPECT_EQ(read.nextSegment(0x02, offset, remaining), 0x1000u);
    // The second segment starts where the first ended: 0x10000 + 0x8000 = 0x18000.
    EXPECT_EQ(read.getSegmentOffset(), 0x18000u);
    EXPECT_EQ(remaining, 0u);

    // The echo buffer is read from offset 0, also in default-size pieces.
    hal::ReadBuffer echo(0x3C, 0x200);
    offset = 0;
    remaining = 0x300;
    // 0x200 of the 0x300 bytes are taken, which leaves 0x100 for a further call.
    EXPECT_EQ(echo.nextSegment(0x0A, offset, remaining), 0x200u);
    EXPECT_EQ(cdbOf(echo), (Bytes{0x3C, 0x0A, 0, 0, 0, 0, 0, 0x02, 0x00, 0}));
}

}  // namespace
