// One rule for the replies that give their own length: whole when every
// byte of that length came (as far as the room asked for holds it); a field
// past it absent; one inside it that did not come cut.
#include "varn/common/reply_length.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Common::OwnLength;
using Common::ReplyExtent;
using Common::ReplyField;

// A reply buffer whose length field says `length` in the form the field
// takes.
std::vector<std::uint8_t> replyOf(std::size_t room, OwnLength field, std::size_t length) {
    std::vector<std::uint8_t> reply(room, 0xA5);
    const std::size_t value = length - field.header;
    for (std::size_t i = 0; i < field.width; ++i) {
        const std::size_t shift = 8 * (field.bigEndian ? field.width - 1 - i : i);
        reply[field.offset + i] = static_cast<std::uint8_t>(value >> shift);
    }
    return reply;
}

TEST(ReplyLength, AReplyIsWholeByTheLengthItGivesItselfAndItsFieldsPastThatLengthAreAbsent) {
    struct Row {
        const char* form;
        OwnLength field;
        std::size_t room;      // the bytes asked for
        std::size_t length;    // what the reply says it holds
        std::size_t received;  // the bytes that came
        bool whole;
        std::size_t bytes;     // the bytes that count
        // A field of 4 bytes at 32 and one of 32 bytes at 1088 (the last drive
        // map of a controller of 256 drives).
        ReplyField revision;
        ReplyField map;
    };
    const OwnLength identify = Common::controllerFullLength(196);
    const Row rows[] = {
        // A controller's record: the length at 196.
        {"identify 1120 of 1120", identify, 1120, 1120, 1120, true, 1120, ReplyField::Present, ReplyField::Present},
        {"identify 1025 of 1025", identify, 1120, 1025, 1025, true, 1025, ReplyField::Present, ReplyField::Absent},
        {"identify 1119 of 1119", identify, 1120, 1119, 1119, true, 1119, ReplyField::Present, ReplyField::Absent},
        {"identify 512 of 512", identify, 1120, 512, 512, true, 512, ReplyField::Present, ReplyField::Absent},
        {"identify 1100 of 1120", identify, 1120, 1120, 1100, false, 1100, ReplyField::Present, ReplyField::Cut},
        {"identify 1024 of 1025", identify, 1120, 1025, 1024, false, 1024, ReplyField::Present, ReplyField::Absent},
        {"identify 1100 of 1119", identify, 1120, 1119, 1100, false, 1100, ReplyField::Present, ReplyField::Absent},
        {"identify ends before its length", identify, 1120, 1120, 199, false, 199, ReplyField::Present,
         ReplyField::Cut},
        {"identify without a byte", identify, 1120, 1120, 0, false, 0, ReplyField::Cut, ReplyField::Cut},
        // Bytes past the reply's own length are not the reply's.
        {"identify 1025 in 1120 received", identify, 1120, 1025, 1120, true, 1025, ReplyField::Present,
         ReplyField::Absent},
        // Longer than the room: the transfer cut it, not the device.
        {"identify 2000 in 1120", identify, 1120, 2000, 1120, true, 1120, ReplyField::Present, ReplyField::Present},
        // SCSI: the additional length of INQUIRY, a page's length.
        {"inquiry 36 of 36", Common::kInquiryAdditionalLength, 96, 36, 36, true, 36, ReplyField::Present,
         ReplyField::Absent},
        {"inquiry 32 of 32", Common::kInquiryAdditionalLength, 96, 32, 32, true, 32, ReplyField::Absent,
         ReplyField::Absent},
        {"inquiry 34 of 36", Common::kInquiryAdditionalLength, 96, 36, 34, false, 34, ReplyField::Cut,
         ReplyField::Absent},
        {"inquiry 4 bytes", Common::kInquiryAdditionalLength, 96, 96, 4, false, 4, ReplyField::Cut, ReplyField::Cut},
        {"page 40 of 40", Common::kPageLength, 64, 40, 40, true, 40, ReplyField::Present, ReplyField::Absent},
        {"page 35 of 40", Common::kPageLength, 64, 40, 35, false, 35, ReplyField::Cut, ReplyField::Absent},
        {"page 64 of 260", Common::kPageLength, 64, 260, 64, true, 64, ReplyField::Present, ReplyField::Absent},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.form);
        const std::vector<std::uint8_t> reply = replyOf(row.room, row.field, row.length);
        const ReplyExtent extent(reply.data(), reply.size(), row.received, row.field);
        EXPECT_EQ(extent.whole(), row.whole);
        EXPECT_EQ(extent.bytes().size(), row.bytes);
        EXPECT_EQ(extent.field(32, 4), row.revision);
        EXPECT_EQ(extent.field(1088, 32), row.map);
        EXPECT_EQ(extent.holds(32, 4), row.revision == ReplyField::Present);
    }
}

// Without a length of its own a reply is as long as its layout (the room):
// nothing it did not bring is absent.
TEST(ReplyLength, AReplyWithoutALengthOfItsOwnIsAsLongAsItsLayout) {
    const std::vector<std::uint8_t> reply(512, 0);
    for (std::size_t received : {0u, 100u, 511u, 512u}) {
        const ReplyExtent extent(reply.data(), reply.size(), received);
        EXPECT_EQ(extent.whole(), received == 512) << received;
        EXPECT_FALSE(extent.givesLength());
        EXPECT_EQ(extent.field(200, 4), received >= 204 ? ReplyField::Present : ReplyField::Cut) << received;
    }
    const ReplyExtent none(nullptr, 512, 512, Common::kPageLength);
    EXPECT_TRUE(none.bytes().empty());
    EXPECT_EQ(none.field(0, 1), ReplyField::Cut);
}

}  // namespace
