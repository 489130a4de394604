/*
 * Tests the two stages that turn a command descriptor into a request record. Constructing
 * SCSIRequestSupport checks the CDB, the direction, the buffer and the descriptor's current
 * segment against each other and throws on a mismatch; fillRequest then writes the accepted values
 * into a Request and applies its own rules to the sense buffer. Descriptors that work in segments
 * need nextSegment before construction, since the segment of that moment is what gets checked.
 * Refusals are compared as text through outcome, so the tables pin which rule fires as well as
 * that one does.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "corvex/hal/command/inquiry.h"
#include "corvex/hal/command/read_buffer.h"
#include "corvex/hal/command/scsi_request_support.h"
#include "corvex/hal/command/unit_commands.h"
#include "corvex/hal/command/write_buffer.h"
#include "varn/sysmod/command_entry_points.h"

namespace {

using hal::SCSIRequestSupport;
using Request = Interface::SysMod::Command::SCSIRequest;

// A descriptor whose length and segment the test chooses.
class ShapedCdb : public hal::CDBInterface {
public:
    // The segment fields belong to the base class, so they are assigned in the body; a
    // constructor's initializer list cannot name inherited members.
    ShapedCdb(unsigned length, std::uint64_t size, std::uint64_t offset) : length_(length) {
        segmentSize = size;
        segmentOffset = offset;
    }
    const std::uint8_t* getCDB() const override { return bytes_; }
    std::uint8_t getOpcode() const override { return bytes_[0]; }
    unsigned getCDBLength() const override { return length_; }

private:
    unsigned length_;
    // Larger than the longest length a test claims (17), so even a refused length stays within the
    // array.
    std::uint8_t bytes_[32] = {0x42};
};

// The message of the exception action throws; "(accepted)" when none.
std::string outcome(const std::function<void()>& action) {
    // Only Corvex exceptions are turned into text; another type leaves this function and fails the
    // test.
    try {
        action();
    } catch (const Corvex::RuntimeExceptionBase& e) {
        // A non-fatal check, so every refusal must also carry status 0 while its message is still
        // returned for comparison.
        EXPECT_EQ(e.getStatus(), 0);
        return e.detail().empty() ? e.message() : e.message() + " / " + e.detail();
    }
    return "(accepted)";
}

TEST(ScsiRequestSupport, ChecksDescriptorBufferAndDirectionTogether) {
    // 0x18000 bytes is three segments of 0x8000.
    std::vector<std::uint8_t> buffer(0x18000);
    std::uint8_t* data = buffer.data();
    // The bounds cases sit on the edges: 95 bytes of INQUIRY are refused over 94 and accepted over
    // 95. Two guard against unsigned arithmetic: a size of 2^64-1 plus offset 2 wraps to 1, which
    // would seem to fit, and 0x18000 minus an offset of 0x20000 would wrap to a huge remainder.
    const struct {
        const char* name;
        // Construction is deferred into a callable so that its exception is thrown inside outcome
        // and not while the table is built.
        std::function<void()> action;
        std::string outcome;
    } cases[] = {
        {"activation moves no data",
         [] {
             hal::WriteBuffer activate(0x3B, 0x8000);
             std::uint64_t offset = 0, remaining = 0;
             // With nothing remaining, this prepares a CDB whose segment is empty, which is why a
             // null buffer of length 0 is accepted next.
             activate.nextSegment(0x0F, offset, remaining, 0);
             SCSIRequestSupport(activate, 2, nullptr, 0);
         },
         "(accepted)"},
        {"activation with a buffer",
         [data] {
             hal::WriteBuffer activate(0x3B, 0x8000);
             std::uint64_t offset = 0, remaining = 0;
             activate.nextSegment(0x0F, offset, remaining, 0);
             // The length is still 0: a non-null pointer alone is enough for the refusal.
             SCSIRequestSupport(activate, 2, data, 0);
         },
         "Command does not support a data buffer"},
        {"no-data direction with a length", [] { SCSIRequestSupport(hal::TestUnitReady(), 5, nullptr, 4); },
         "Command does not support a data buffer"},
        {"TEST UNIT READY without data", [] { SCSIRequestSupport(hal::TestUnitReady(), 5, nullptr, 0); }, "(accepted)"},
        {"TEST UNIT READY as data in", [] { SCSIRequestSupport(hal::TestUnitReady(), 0, nullptr, 0); },
         "Data buffer pointer required but NULL"},
        {"data in without a segment", [data] { SCSIRequestSupport(hal::TestUnitReady(), 0, data, 16); },
         "Segment size of 0 is unsupported"},
        {"INQUIRY as no data", [] { SCSIRequestSupport(hal::Inquiry(95, false, 0), 5, nullptr, 0); },
         "Non-0 segment size is unsupported"},
        {"no data with an offset", [] { SCSIRequestSupport(ShapedCdb(6, 0, 512), 5, nullptr, 0); },
         "Non-0 segment offset is unsupported"},
        {"INQUIRY over 94 bytes", [data] { SCSIRequestSupport(hal::Inquiry(95, false, 0), 0, data, 94); },
         "Segment size exceeds remaining buffer length"},
        {"INQUIRY over 95 bytes", [data] { SCSIRequestSupport(hal::Inquiry(95, false, 0), 0, data, 95); },
         "(accepted)"},
        {"offset past the buffer", [data] { SCSIRequestSupport(ShapedCdb(10, 1, 0x20000), 0, data, 0x18000); },
         "Segment size exceeds remaining buffer length"},
        {"a segment that wraps", [data] { SCSIRequestSupport(ShapedCdb(10, ~std::uint64_t{0}, 2), 0, data, 0x18000); },
         "Segment size exceeds remaining buffer length"},
        {"no CDB yet", [data] { SCSIRequestSupport(hal::ReadBuffer(0x3C, 0x8000), 0, data, 0x18000); },
         "CDB pointer is NULL"},
        {"CDB of 5 bytes", [data] { SCSIRequestSupport(ShapedCdb(5, 1, 0), 0, data, 1); },
         "CDB size must be between 6 and 16 / CDB size must be between 6 and 16 bytes\n"},
        {"CDB of 17 bytes", [data] { SCSIRequestSupport(ShapedCdb(17, 1, 0), 0, data, 1); },
         "CDB size must be between 6 and 16 / CDB size must be between 6 and 16 bytes\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.action), c.outcome) << c.name;
}

TEST(ScsiRequestSupport, FillsTheRecordForTheCurrentSegment) {
    std::vector<std::uint8_t> buffer(0x18000);
    hal::ReadBuffer read(0x3C, 0x8000);
    // The last third of the buffer: 0x10000 + 0x8000 = 0x18000, exactly its end.
    std::uint64_t offset = 0x10000, remaining = 0x8000;
    read.nextSegment(0x02, offset, remaining);

    // One byte short of that end, so the segment no longer fits. The specific type is checked
    // here, where the table above compares only messages.
    EXPECT_THROW(SCSIRequestSupport(read, 0, buffer.data(), 0x17FFF), SCSIRequestSupport::BufferOverRunException);
    SCSIRequestSupport support(read, 0, buffer.data(), 0x18000);

    Request request;
    request.lowLevelStatus = 7;  // left as the caller prepared it
    support.fillRequest(request, nullptr, 0);
    EXPECT_EQ(request.direction, 0u);
    EXPECT_EQ(request.timeout, 30u);
    // Compares addresses: the record points at the descriptor's own bytes, so the descriptor must
    // outlive the use of the record.
    EXPECT_EQ(request.cdb, read.getCDB());
    EXPECT_EQ(request.cdbLength, 10u);
    // The data pointer is already advanced by the segment offset, and the length is that of the
    // segment, not of the whole buffer.
    EXPECT_EQ(request.data, buffer.data() + 0x10000);
    EXPECT_EQ(request.dataLength, 0x8000u);
    EXPECT_EQ(request.sense, nullptr);
    EXPECT_EQ(request.senseLength, 0u);
    EXPECT_EQ(request.lowLevelStatus, 7u);

    std::uint8_t sense[32];
    Request withSense;
    // The same support object fills a second record; filling does not use it up.
    support.fillRequest(withSense, sense, sizeof(sense));
    EXPECT_EQ(withSense.sense, sense);
    EXPECT_EQ(withSense.senseLength, 32u);

    // A command without data leaves the data fields alone.
    Request noData;
    // Both temporaries live until the end of this statement, long enough for fillRequest to read
    // the descriptor.
    SCSIRequestSupport(hal::TestUnitReady(), 5, nullptr, 0).fillRequest(noData, nullptr, 0);
    EXPECT_EQ(noData.direction, 5u);
    EXPECT_EQ(noData.cdbLength, 6u);
    EXPECT_EQ(noData.data, nullptr);
    EXPECT_EQ(noData.dataLength, 0u);
}

// A sense buffer is given whole or not at all, and only to a record that has none. The one support
// object serves every case, so a refusal must not spoil it for the next.
TEST(ScsiRequestSupport, RefusesAHalfGivenOrUnneededSenseBuffer) {
    hal::Inquiry inquiry(95, false, 0);
    std::uint8_t data[95];
    SCSIRequestSupport support(inquiry, 0, data, sizeof(data));
    std::uint8_t sense[32];
    const struct {
        const char* name;
        void* buffer;
        std::uint32_t length;
        bool recordHasSense;
        std::string outcome;
    } cases[] = {
        {"pointer without length", sense, 0, false, "Sense buffer and size must both be non-0"},
        {"length without pointer", nullptr, 32, false, "Sense buffer and size must both be non-0"},
        {"record has one already", sense, 32, true, "Sense buffer & size cannot be used"},
        {"none given keeps the record's", nullptr, 0, true, "(accepted)"},
    };
    std::uint8_t kept[32];
    for (const auto& c : cases) {
        // A new record for each case, so that sense fields set by one cannot cause the refusal
        // expected of another.
        Request request;
        if (c.recordHasSense) {
            request.sense = kept;
            request.senseLength = sizeof(kept);
        }
        EXPECT_EQ(outcome([&] { support.fillRequest(request, c.buffer, c.length); }), c.outcome) << c.name;
        // Holds for the refused case as well as the accepted one: a throwing fillRequest must not
        // have replaced the record's pointer.
        if (c.recordHasSense) {
            EXPECT_EQ(request.sense, kept) << c.name;
        }
    }
}

}  // namespace
