/*
 * Pins down the 40-byte records that Fenrik instructions encode to, byte by byte. A record holds a
 * tag in byte 0, the count of used bytes in byte 23, and 16 bytes from byte 24 on for a CDB or for
 * a controller command with its parameters. The tests go through ready-made instructions first,
 * then the empty and reset states, and last the limits on CDB lengths and parameters.
 */
#include "varn/commands/fenrik_instructions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reading stops at the end of the text or at the first token that is not hexadecimal. Tokens need
// white space between them.
Bytes hexBytes(const std::string& text) {
    Bytes bytes;
    std::istringstream in(text);
    unsigned value;
    while (in >> std::hex >> value) bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

// Returns a copy, so a record can still be compared after the instruction has changed. An
// instruction with nothing to encode gives an empty vector, which must not be indexed.
Bytes record(Fenrik::InstructionInterface& instruction) {
    const std::uint8_t* bytes = instruction.encode();
    if (bytes == nullptr) return {};
    return Bytes(bytes, bytes + instruction.encodedSize());
}

TEST(FenrikInstructions, RecordsOfEachKind) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Fenrik::InstructionInterface>()> make;
        const char* bytes;
    };
    // Numbers in the record are little-endian while those inside a CDB are big-endian: the WRITE
    // BUFFER length 789ABCh stands as bc 9a 78 at byte 12 and as 78 9a bc in the CDB. Sleep 10000
    // is 2710h, so its parameter is 10 27. The second half of each text starts with a space, or
    // its first byte would run into the one before.
    const Case cases[] = {
        {"REQUEST SENSE", [] { return std::make_unique<Fenrik::RequestSenseInstruction>(0, false); },
         "53 3c 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 06"
         " 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"REQUEST SENSE, descriptor format, 18 bytes",
         [] { return std::make_unique<Fenrik::RequestSenseInstruction>(18, true); },
         "53 3c 01 00 00 00 00 00 00 00 00 00 12 00 00 00 00 00 00 00 00 00 00 06"
         " 03 01 00 00 12 00 00 00 00 00 00 00 00 00 00 00"},
        {"START STOP UNIT", [] { return std::make_unique<Fenrik::StartStopUnitInstruction>(); },
         "53 3c 01 00 00 00 00 00 00 00 00 00 00 00 00 00 78 00 f4 01 00 00 00 06"
         " 1b 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00"},
        {"TEST UNIT READY", [] { return std::make_unique<Fenrik::TestUnitReadyInstruction>(); },
         "53 3c 01 00 00 00 00 00 00 00 00 00 00 00 00 00 78 00 f4 01 00 00 00 06"
         " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"WRITE BUFFER", [] { return std::make_unique<Fenrik::WriteBufferInstruction>(0x0E, 0x123456, 0x789ABC, 77); },
         "53 3c 00 00 04 00 00 00 4d 00 00 00 bc 9a 78 00 00 00 00 00 00 00 00 0a"
         " 3b 0e 00 12 34 56 78 9a bc 00 00 00 00 00 00 00"},
        {"sleep 10000", [] { return std::make_unique<Fenrik::CtrlSleepInstruction>(10000); },
         "43 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03"
         " 01 10 27 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"sleep 2000", [] { return std::make_unique<Fenrik::CtrlSleepInstruction>(2000); },
         "43 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03"
         " 01 d0 07 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"bus device reset", [] { return std::make_unique<Fenrik::CtrlBusDeviceResetInstruction>(); },
         "43 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"
         " 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto instruction = c.make();
        EXPECT_EQ(instruction->encodedSize(), 40u);
        EXPECT_EQ(record(*instruction), hexBytes(c.bytes));
    }
}

TEST(FenrikInstructions, EmptyInstructionsEncodeToNothingAndResetKeepsTheTag) {
    Fenrik::ScsiInstruction scsi;
    Fenrik::CtrlInstruction ctrl;
    EXPECT_EQ(scsi.encode(), nullptr);
    EXPECT_EQ(scsi.encodedSize(), 0u);
    EXPECT_EQ(ctrl.encode(), nullptr);
    EXPECT_EQ(ctrl.encodedSize(), 0u);

    Fenrik::StartStopUnitInstruction start;
    start.setExpectedSense(6, 0x29, 0);
    start.reset();
    EXPECT_EQ(start.encode(), nullptr);
    // With a CDB of zeros, any value that survived the reset stands out: just the tag and the
    // length may differ from zero.
    const std::uint8_t cdb[6] = {0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(start.setCdb(cdb, 6));
    Bytes expected(40, 0);
    expected[0] = 0x53;
    expected[23] = 6;
    EXPECT_EQ(record(start), expected);  // time-out, flags, repeat and sense cleared

    Fenrik::CtrlSleepInstruction sleep(500);
    sleep.reset();
    EXPECT_EQ(sleep.encode(), nullptr);
    sleep.setCommand(2);
    // The length was 3 with the sleep time; 1 means that the reset dropped the parameter and the
    // command byte stands alone.
    EXPECT_EQ(record(sleep)[23], 1);
}

TEST(FenrikInstructions, CdbLengths) {
    Fenrik::ScsiInstruction scsi;
    Bytes cdb(17, 0xAA);
    EXPECT_FALSE(scsi.setCdb(cdb.data(), 5));
    EXPECT_FALSE(scsi.setCdb(cdb.data(), 17));
    // A valid length does not make up for a null pointer. After these refusals the instruction
    // must still be empty.
    EXPECT_FALSE(scsi.setCdb(nullptr, 6));
    EXPECT_EQ(scsi.encode(), nullptr);
    EXPECT_TRUE(scsi.setCdb(cdb.data(), 16));
    EXPECT_EQ(record(scsi)[39], 0xAA);
    const Bytes ten(10, 0x55);
    // A shorter CDB over a longer one: bytes 34 to 39 held AAh and must be cleared.
    EXPECT_TRUE(scsi.setCdb(ten.data(), 10));
    const Bytes r = record(scsi);
    EXPECT_EQ(r[23], 10);
    EXPECT_EQ(Bytes(r.begin() + 24, r.begin() + 34), ten);
    EXPECT_EQ(Bytes(r.begin() + 34, r.end()), Bytes(6, 0));  // the rest of the longer CDB is gone
}

TEST(FenrikInstructions, ControllerCommandsAndParameters) {
    Fenrik::CtrlSleepInstruction sleep(0x1234);
    sleep.setCommand(1);  // the same command keeps its parameters
    EXPECT_EQ(record(sleep)[23], 3);
    // The command is in byte 24, so the low byte of 1234h comes at 25 and the length is 1 + 2 = 3.
    EXPECT_EQ(record(sleep)[25], 0x34);
    sleep.setCommand(2);  // another one drops them
    Bytes r = record(sleep);
    EXPECT_EQ(r[23], 1);
    EXPECT_EQ(r[24], 2);
    EXPECT_EQ(r[25], 0);

    Fenrik::CtrlInstruction ctrl;
    ctrl.setCommand(1);
    // Both bytes of each value are alike, so byte order plays no part. The command and seven
    // parameters use 1 + 14 = 15 of the 16 bytes; an eighth needs two and must be refused whole,
    // leaving byte 39 at zero.
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(ctrl.addParameter(static_cast<std::uint16_t>(0x0101 * (i + 1))));
    EXPECT_FALSE(ctrl.addParameter(0xFFFF));  // one byte left
    r = record(ctrl);
    EXPECT_EQ(r[23], 15);
    EXPECT_EQ(r[25 + 13], 7);
    EXPECT_EQ(r[39], 0);
    ctrl.clearParameters();
    EXPECT_EQ(record(ctrl)[23], 1);
    // Command 0 stands for no command, so there is nothing to encode.
    ctrl.setCommand(0);
    EXPECT_EQ(ctrl.encode(), nullptr);
}

}  // namespace
