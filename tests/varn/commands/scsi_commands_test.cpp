/*
 * Checks the concrete SCSI commands from both ends: the bytes and lengths each one sends, and what
 * it makes of the reply. A table builds each command through a factory, executes it against a
 * fresh scripted device and compares the recorded CDB, direction and data length. Further tests
 * cover parameter data, refused arguments and the cache flags. The reply tests script big-endian
 * device data and expect the caller's buffer to hold host-order values after a successful execute,
 * or a set of page bits in the case of the supported log pages.
 */
#include "varn/commands/scsi_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "scripted_scsi_device.h"

namespace {

using namespace commandstest;
using Bytes = std::vector<std::uint8_t>;

// One command and what its transmission must look like. The CDB and the data length are compared
// separately because they can differ: ReadSupportedLogPages names 0100h bytes in its CDB but
// passes a data length of 260.
struct CdbCase {
    const char* name;
    // Builds the command only when its row runs, since the buffer it points to is created then.
    // Rows whose command takes another target, or none, ignore the argument.
    std::function<std::unique_ptr<ScsiCommand>(std::uint8_t* buffer)> make;
    Bytes cdb;
    std::uint32_t direction;
    std::uint32_t dataLength;
};

TEST(ScsiCdbs, EachClassSendsItsCdb) {
    // Static, so that the lambdas below can name these targets without capturing them, and so that
    // they outlive every command built on them.
    static std::uint32_t capacity10[2];
    static ReadCapacity16Data capacity16;
    static std::uint8_t pages[32];
    static PDLogPageData pdPage;
    // Lengths and addresses are big-endian in the CDBs. The reads turn bytes into blocks: 4096 /
    // 512 gives 8 in SCSIRead10, 8192 / 4096 gives 2 in SCSIRead16, whose address 100000000h needs
    // more than 32 bits. In the 4Dh rows byte 2 is the page code, mostly with 40h added, so 55h
    // asks for page 15h. In the sanitize rows A3h is service action 3 with bits 80h and 20h, and
    // 81h is action 1 with 80h alone.
    const CdbCase cases[] = {
        {"SCSIIdentify", [](std::uint8_t* b) { return std::make_unique<SCSIIdentify>(b, 0x124); },
         {0x12, 0, 0, 0, 0x24, 0}, DataIn, 0x124},
        {"ReportStandardInquiry", [](std::uint8_t* b) { return std::make_unique<ReportStandardInquiry>(b); },
         {0x12, 0, 0, 0, 0x5F, 0}, DataIn, 95},
        {"SCSIReadVPDPage", [](std::uint8_t* b) { return std::make_unique<SCSIReadVPDPage>(b, 0x40, 0xB1); },
         {0x12, 0x01, 0xB1, 0, 0x40, 0}, DataIn, 0x40},
        {"VPDPage80", [](std::uint8_t* b) { return std::make_unique<VPDPage80>(b); },
         {0x12, 0x01, 0x80, 0, 0xFF, 0}, DataIn, 255},
        {"VPDPage86", [](std::uint8_t* b) { return std::make_unique<VPDPage86>(b); },
         {0x12, 0x01, 0x86, 0, 0x40, 0}, DataIn, 64},
        {"VPDPageD0", [](std::uint8_t* b) { return std::make_unique<VPDPageD0>(b); },
         {0x12, 0x01, 0xD0, 0, 0x3C, 0}, DataIn, 60},
        {"SCSIRequestSense", [](std::uint8_t* b) { return std::make_unique<SCSIRequestSense>(b, 18); },
         {0x03, 0, 0, 0, 18, 0}, DataIn, 18},
        {"SCSIModeSense", [](std::uint8_t* b) { return std::make_unique<SCSIModeSense>(b, 0x0118, 0x08, 0x00); },
         {0x5A, 0x08, 0x08, 0x00, 0, 0, 0, 0x01, 0x18, 0}, DataIn, 0x118},
        {"SCSIReadCapacity10",
         [](std::uint8_t*) { return std::make_unique<SCSIReadCapacity10>(0x01020304u, capacity10); },
         {0x25, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0}, DataIn, 8},
        {"SCSIReadCapacity16",
         [](std::uint8_t*) { return std::make_unique<SCSIReadCapacity16>(0x0102030405060708ull, &capacity16); },
         {0x9E, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0x20, 0, 0}, DataIn, 32},
        {"SCSIRead10", [](std::uint8_t* b) { return std::make_unique<SCSIRead10>(0x10, b, 4096, 512); },
         {0x28, 0, 0, 0, 0, 0x10, 0, 0, 8, 0}, DataIn, 4096},
        {"SCSIRead16", [](std::uint8_t* b) { return std::make_unique<SCSIRead16>(0x100000000ull, b, 8192, 4096); },
         {0x88, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}, DataIn, 8192},
        {"SCSIReportSupportedOpCodes",
         [](std::uint8_t* b) { return std::make_unique<SCSIReportSupportedOpCodes>(b, 0x2000, 0x0A, 0x9E, 0x0110); },
         {0xA3, 0x0C, 0x02, 0x9E, 0, 0x10, 0, 0, 0x20, 0, 0, 0}, DataIn, 0x2000},
        {"SCSISanitize crypto erase",
         [](std::uint8_t* b) { return std::make_unique<SCSISanitize>(b, 8, SCSISanitize::cryptographicErase, true); },
         {0x48, 0xA3, 0, 0, 0, 0, 0, 0, 0, 0}, NoData, 0},
        {"SCSISanitize overwrite",
         [](std::uint8_t* b) { return std::make_unique<SCSISanitize>(b, 8, SCSISanitize::overwrite, false); },
         {0x48, 0x81, 0, 0, 0, 0, 0, 0, 8, 0}, DataOut, 8},
        {"ReadSupportedLogPages", [](std::uint8_t*) { return std::make_unique<ReadSupportedLogPages>(pages); },
         {0x4D, 0, 0x00, 0, 0, 0, 0, 0x01, 0x00, 0}, DataIn, 260},
        {"ReadNVMESupportedLogPages", [](std::uint8_t*) { return std::make_unique<ReadNVMESupportedLogPages>(pages); },
         {0x4D, 0, 0x40, 0, 0, 0, 0, 0x02, 0x00, 0}, DataIn, 512},
        {"ReadSSMLogPage", [](std::uint8_t* b) { return std::make_unique<ReadSSMLogPage>(b); },
         {0x4D, 0, 0x51, 0, 0, 0, 0, 0x01, 0x00, 0}, DataIn, 12},
        {"ReadPDLogPage", [](std::uint8_t*) { return std::make_unique<ReadPDLogPage>(&pdPage); },
         {0x4D, 0, 0x55, 0, 0, 0, 0, 0x00, 0x14, 0}, DataIn, 20},
        {"ReadWLLPage", [](std::uint8_t* b) { return std::make_unique<ReadWLLPage>(b); },
         {0x4D, 0, 0x76, 0, 0, 0, 0, 0x10, 0x00, 0}, DataIn, 260},
        {"ReadWLLSmartPageParam0", [](std::uint8_t* b) { return std::make_unique<ReadWLLSmartPageParam0>(b); },
         {0x4D, 0, 0x6F, 0, 0, 0, 0, 0x00, 0x10, 0}, DataIn, 16},
        {"ReadWLLSmartPageParam4", [](std::uint8_t* b) { return std::make_unique<ReadWLLSmartPageParam4>(b); },
         {0x4D, 0, 0x6F, 0, 0, 0, 0x04, 0x01, 0x00, 0}, DataIn, 12},
        {"CISSScan", [](std::uint8_t*) { return std::make_unique<CISSScan>(); },
         {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, 0},
    };
    for (const CdbCase& c : cases) {
        SCOPED_TRACE(c.name);
        // 2000h bytes is the largest data length in the table, so every row fits; a longer request
        // needs a larger buffer here. The device is new for each row, which keeps its record at
        // index 0.
        std::vector<std::uint8_t> buffer(0x2000);
        ScriptedScsiDevice device;
        auto command = c.make(buffer.data());
        EXPECT_TRUE(command->execute(device));
        ASSERT_EQ(device.sent.size(), 1u);
        EXPECT_EQ(device.sent[0].cdb, c.cdb);
        EXPECT_EQ(device.sent[0].direction, c.direction);
        EXPECT_EQ(device.sent[0].dataLength, c.dataLength);
    }
}

TEST(ScsiCdbs, SanitizeOverwriteSendsOnePassOfZeros) {
    ScriptedScsiDevice device;
    // No buffer is passed, yet eight bytes go out: the command supplies the parameter list itself.
    // It reads as one pass (01h), a pattern length of 0004h and four pattern bytes of zero.
    SCSISanitize command(nullptr, 0, SCSISanitize::overwrite, false);
    EXPECT_TRUE(command.execute(device));
    EXPECT_EQ(device.sent[0].dataOut, (Bytes{0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}));
}

// The block count is the length divided by the block size, so a block size of zero has no valid
// CDB. execute must return false before anything reaches the device.
TEST(ScsiCdbs, ReadsWithoutBlockSizeSendNothing) {
    ScriptedScsiDevice device;
    std::uint8_t buffer[512];
    EXPECT_FALSE(SCSIRead10(0, buffer, 512, 0).execute(device));
    EXPECT_FALSE(SCSIRead16(0, buffer, 512, 0).execute(device));
    EXPECT_TRUE(device.sent.empty());
}

TEST(ScsiCdbs, SenseAndOpcodeReportsBypassTheCache) {
    ScriptedScsiDevice device;
    std::uint8_t buffer[64];
    SCSIRequestSense sense(buffer, 18);
    SCSIReportSupportedOpCodes opcodes(buffer, 64, 0, 0, 0);
    ReportStandardInquiry inquiry(buffer);
    // The order of these calls fixes the indexes checked below. The first two must set both cache
    // flags, while the inquiry must set neither.
    sense.execute(device);
    opcodes.execute(device);
    inquiry.execute(device);
    EXPECT_TRUE(device.sent[0].skipCacheLookup && device.sent[0].skipCacheUpdate);
    EXPECT_TRUE(device.sent[1].skipCacheLookup && device.sent[1].skipCacheUpdate);
    EXPECT_FALSE(device.sent[2].skipCacheLookup || device.sent[2].skipCacheUpdate);
}

TEST(ScsiReplies, CapacitiesComeBackInHostOrder) {
    ScriptedScsiDevice device;
    // Address 00010203h followed by block length 200h, which is 512, both most significant byte
    // first.
    device.script = {good({0x00, 0x01, 0x02, 0x03, 0x00, 0x00, 0x02, 0x00})};
    std::uint32_t words[2] = {};
    EXPECT_TRUE(SCSIReadCapacity10(0, words).execute(device));
    EXPECT_EQ(words[0], 0x00010203u);
    EXPECT_EQ(words[1], 512u);

    // Only the first 14 of the 32 bytes matter: an eight-byte address, the block length 1000h
    // (4096), and two bytes that land in rest and must not be swapped.
    Bytes reply(32, 0);
    const Bytes head = {0x00, 0x00, 0x00, 0x01, 0x22, 0x33, 0x44, 0x55, 0x00, 0x00, 0x10, 0x00, 0x01, 0x03};
    std::copy(head.begin(), head.end(), reply.begin());
    device.script = {good(reply)};
    ReadCapacity16Data data{};
    EXPECT_TRUE(SCSIReadCapacity16(0, &data).execute(device));
    EXPECT_EQ(data.returnedLogicalBlockAddress, 0x0000000122334455ull);
    EXPECT_EQ(data.logicalBlockLength, 4096u);
    EXPECT_EQ(data.rest[0], 0x01);  // left as sent
    EXPECT_EQ(data.rest[1], 0x03);

    // A failed read leaves the buffer as the device left it.
    Answer failed = checkCondition(0x03, 0x11, 0x00);
    // The device delivers data together with the failure, so the buffer does change. What must not
    // happen is the conversion to host order.
    failed.dataIn = {0x00, 0x00, 0x00, 0x01};
    device.script = {failed};
    std::uint32_t untouched[2] = {};
    EXPECT_FALSE(SCSIReadCapacity10(0, untouched).execute(device));
    // Looks at the byte in memory and not at the word: unconverted, the 01h stays at offset 3,
    // while a swap on a little-endian host would move it to offset 0.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(untouched)[3], 0x01);
}

TEST(ScsiReplies, LogPagesComeBackInHostOrder) {
    ScriptedScsiDevice device;
    // Four bytes of page header whose length 10h covers the remaining 16, then four bytes of
    // parameter header whose 0Ch covers the last 12. The minutes stand at offset 8: 000186A0h is
    // 100000. The three 16-bit words stand at 14, 16 and 18.
    Bytes pd = {0x15, 0, 0, 0x10, 0, 0, 0x03, 0x0C, 0x00, 0x01, 0x86, 0xA0,
                0, 0, 0x12, 0x34, 0xAB, 0xCD, 0x00, 0x07};
    device.script = {good(pd)};
    PDLogPageData page{};
    EXPECT_TRUE(ReadPDLogPage(&page).execute(device));
    EXPECT_EQ(page.powerOnMinutes, 100000u);
    EXPECT_EQ(page.word14, 0x1234);
    EXPECT_EQ(page.word16, 0xABCD);
    EXPECT_EQ(page.word18, 7);

    // Gives each converted field distinct bytes, so that a wrong offset, width or order shows: two
    // bytes at 21, then eight at 36 and eight at 44.
    Bytes wll(260, 0);
    wll[21] = 0x01;
    wll[22] = 0x02;
    for (int i = 0; i < 8; ++i) {
        wll[36 + i] = static_cast<std::uint8_t>(i + 1);
        wll[44 + i] = static_cast<std::uint8_t>(0x10 + i);
    }
    device.script = {good(wll)};
    std::uint8_t buffer[260] = {};
    EXPECT_TRUE(ReadWLLPage(buffer).execute(device));
    std::uint16_t hours;
    std::uint64_t first, second;
    // Offset 21 is odd and the buffer is plain bytes, so the fields are copied out; reading them
    // through a wider pointer would be undefined behaviour.
    std::memcpy(&hours, buffer + 21, 2);
    std::memcpy(&first, buffer + 36, 8);
    std::memcpy(&second, buffer + 44, 8);
    EXPECT_EQ(hours, 0x0102);
    EXPECT_EQ(first, 0x0102030405060708ull);
    EXPECT_EQ(second, 0x1011121314151617ull);
}

TEST(ScsiReplies, SupportedLogPagesAddToTheSet) {
    ScriptedScsiDevice device;
    // A four-byte header with length 3, then pages 00h, 0Dh and 2Fh. Page n becomes bit n % 8 of
    // byte n / 8: 0Dh is 13, so byte 1, bit 5 (20h); 2Fh is 47, so byte 5, bit 7 (80h).
    device.script = {good({0x00, 0x00, 0x00, 0x03, 0x00, 0x0D, 0x2F})};
    std::uint8_t pages[32] = {};
    pages[31] = 0x80;  // already known: stays
    EXPECT_TRUE(ReadSupportedLogPages(pages).execute(device));
    EXPECT_EQ(pages[0], 0x01);
    EXPECT_EQ(pages[1], 0x20);
    EXPECT_EQ(pages[5], 0x80);
    EXPECT_EQ(pages[31], 0x80);
    // Counting over the whole set shows that no other page was marked: three from the reply and
    // the one known before.
    int bits = 0;
    for (std::uint8_t b : pages) bits += __builtin_popcount(b);
    EXPECT_EQ(bits, 4);

    // A page with 255 entries, every one FFh, through the NVMe form.
    Bytes full(4 + 255, 0xFF);
    full[3] = 255;
    device.script = {good(full)};
    std::uint8_t nvmePages[32] = {};
    // Page FFh is 255, so it falls on byte 31, bit 7, the last bit the 32-byte set can hold.
    // Repeated entries set the same bit again.
    EXPECT_TRUE(ReadNVMESupportedLogPages(nvmePages).execute(device));
    EXPECT_EQ(nvmePages[31], 0x80);
}

}  // namespace
