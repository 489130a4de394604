// Logical I/O: READ(16)/WRITE(16) to a logical drive, and the BMIC
// logical-drive read and write to its controller, round-tripping blocks on
// the logical drives of simulated RAID controllers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "storage_server.h"
#include "varn/sysmod/command_entry_points.h"
#include "varn/sysmod/logical_io_requests.h"

namespace {

using namespace Interface::SysMod;
using namespace Interface::SysMod::Command;
using Cdb = std::array<std::uint8_t, 16>;

// The LBA goes big-endian into bytes 2 to 9 and the block count into bytes 10 to 13. The last case
// passes a bare 1 as direction and still expects the write opcode 0x8A.
TEST(LogicalIOCDB, ReadAndWriteSixteen) {
    struct Case {
        std::uint32_t direction;
        std::uint64_t lba;
        std::uint32_t blocks;
        Cdb cdb;
    } cases[] = {
        {DataIn, 1, 8, {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0x08, 0, 0}},
        {DataOut, 0x0123456789ABCDEFull, 0x01020304, {0x8A, 0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 1, 2, 3, 4, 0, 0}},
        {1, 0, 0, {0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Cdb cdb;
        // Filled with 0xEE so that a byte the builder leaves unset shows up as a mismatch; it has
        // to write all 16, zeros included.
        cdb.fill(0xEE);
        BuildLogicalIOCDB(c.direction, c.lba, c.blocks, cdb.data());
        EXPECT_EQ(cdb, c.cdb);
    }
}

// This layout splits each wide number. The drive number has its low byte in byte 1 and its high
// byte in byte 9; the LBA has its low half in bytes 2 to 5 and its high half in bytes 10 to 13;
// the block count has its low 16 bits in bytes 7 and 8 and its high 16 bits in bytes 14 and 15. So
// 0x00A0B0C0 blocks become B0 C0 and, at the end, 00 A0.
TEST(LogicalIOCDB, BmicLogicalDriveReadAndWrite) {
    struct Case {
        std::uint32_t direction;
        std::uint16_t drive;
        std::uint64_t lba;
        std::uint32_t blocks;
        Cdb cdb;
    } cases[] = {
        {DataIn, 3, 1, 8, {0x26, 0x03, 0, 0, 0, 0x01, 0x20, 0x00, 0x08, 0x00, 0, 0, 0, 0, 0, 0}},
        {DataOut, 0x0102, 0x0123456789ABCDEFull, 0x00A0B0C0,
         {0x27, 0x02, 0x89, 0xAB, 0xCD, 0xEF, 0x30, 0xB0, 0xC0, 0x01, 0x01, 0x23, 0x45, 0x67, 0x00, 0xA0}},
        {4, 0, 0, 1, {0x27, 0, 0, 0, 0, 0, 0x30, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Cdb cdb;
        cdb.fill(0xEE);
        BuildBMICLogicalDriveCDB(c.direction, c.drive, c.lba, c.blocks, cdb.data());
        EXPECT_EQ(cdb, c.cdb);
    }
}

// A CISS address gives the number in its first two bytes, low byte first, so 3412 reads as 0x1234.
// A BMIC address gives it in decimal. An address with neither, or with no digits, yields 0, which
// is also the number of a real drive.
TEST(LogicalIOCDB, TheLogicalDriveNumberOfAnAddress) {
    EXPECT_EQ(LogicalDriveNumber("CISS:0300004000000000"), 3);
    EXPECT_EQ(LogicalDriveNumber("CISS:3412004000000000"), 0x1234);
    EXPECT_EQ(LogicalDriveNumber("BMIC:513"), 513);
    EXPECT_EQ(LogicalDriveNumber("BMIC:"), 0);
    EXPECT_EQ(LogicalDriveNumber("SCSI:0:6:0"), 0);
    EXPECT_EQ(LogicalDriveNumber(""), 0);
}

class LogicalIO : public testsupport::StorageServer {
protected:
    // Sends one request built from the arguments. A read fills data in place, and its size sets
    // the transfer length; the two optional outputs return what the call left in the request, on
    // failure too.
    static bool transfer(const std::string& address, std::uint32_t direction, std::uint64_t lba,
                         std::vector<std::uint8_t>& data, std::uint16_t blockSize, std::uint32_t* status = nullptr,
                         std::uint32_t* length = nullptr) {
        LogicalIORequest request;
        request.direction = direction;
        request.lba = lba;
        request.data = data.data();
        request.dataLength = static_cast<std::uint32_t>(data.size());
        request.blockSize = blockSize;
        // A value no test expects back, so a status of 0 proves that the call wrote it.
        request.lowLevelStatus = 77;
        bool result = SendLogicalIOCommandToNode(address, request);
        if (status) *status = request.lowLevelStatus;
        if (length) *length = request.dataLength;
        return result;
    }
    // Bytes climb by 7 and wrap at 256, so the run repeats every 256 bytes; the seed sets one
    // buffer apart from another.
    static std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
        std::vector<std::uint8_t> data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
        return data;
    }
};

TEST_F(LogicalIO, ReadSixteenAndWriteSixteenRoundTripOnALogicalDrive) {
    std::string ld3 = address("ciss", "0", "CISS:0300004000000000", "CISS:0000000000000000", "LOGICAL_DRIVE");
    std::vector<std::uint8_t> written = pattern(1024, 1);
    std::uint32_t status = 0;
    // A block size of 0 is taken as 512: 1024 bytes become the count of 2 in the CDB.
    EXPECT_TRUE(transfer(ld3, DataOut, 5, written, 0, &status));
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(traced("  scsi ciss-ctrl.ld3 cdb=8A 00 00 00 00 00 00 00 00 05 00 00 00 02 00 00 out=1024 alloc=1024 "
                       "-> status=0x00 data=0"));

    std::vector<std::uint8_t> read(4096, 0xEE);
    // Starts one block before the written ones and runs past them: 4096 / 512 = 8 blocks, LBA 4 to
    // 11. The written blocks 5 and 6 therefore land at bytes 512 to 1535, with zeros on either
    // side.
    EXPECT_TRUE(transfer(ld3, DataIn, 4, read, 512));
    EXPECT_TRUE(traced("  scsi ciss-ctrl.ld3 cdb=88 00 00 00 00 00 00 00 00 04 00 00 00 08 00 00 out=0 alloc=4096"));
    for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(read[i], 0) << i;  // block 4 was never written
    EXPECT_EQ(std::vector<std::uint8_t>(read.begin() + 512, read.begin() + 1536), written);
    EXPECT_EQ(read[1536], 0);

    // Another logical drive of the same controller keeps its own blocks.
    std::vector<std::uint8_t> other(1024, 0xEE);
    // Same LBA as the write above, so only the drive number keeps the two apart.
    EXPECT_TRUE(transfer(address("ciss", "0", "CISS:0000004000000000", "CISS:0000000000000000", "LOGICAL_DRIVE"),
                         DataIn, 5, other, 0));
    EXPECT_EQ(other, std::vector<std::uint8_t>(1024, 0));
}

TEST_F(LogicalIO, BmicLogicalDriveCommandsGoToTheController) {
    // Protocol 2 ("BMIC:" address, 4096-byte blocks) and protocol 4 (LUN address).
    std::string sis = address("sis", "2", "BMIC:3", "SCSI:0:6:0", "LOGICAL_DRIVE");
    std::vector<std::uint8_t> written = pattern(8192, 3);
    // The drive number travels in the CDB, since the command goes to the controller: BMIC:3 gives
    // byte 1 = 03, and 8192 / 4096 gives 2 blocks.
    EXPECT_TRUE(transfer(sis, 2, 1, written, 4096));
    EXPECT_TRUE(traced("  scsi sis-ctrl cdb=27 03 00 00 00 01 30 00 02 00 00 00 00 00 00 00 out=8192 alloc=0 "
                       "-> status=0x00 data=0"));
    std::vector<std::uint8_t> read(12288, 0xEE);
    EXPECT_TRUE(transfer(sis, DataIn, 0, read, 4096));
    EXPECT_TRUE(traced("  scsi sis-ctrl cdb=26 03 00 00 00 00 20 00 03 00 00 00 00 00 00 00 out=0 alloc=12288"));
    // The read began at LBA 0 and the write at LBA 1, so the data starts one 4096-byte block in.
    EXPECT_EQ(std::vector<std::uint8_t>(read.begin() + 4096, read.end()), written);

    // What the controller wrote, the logical drive reads at its own LUN.
    std::string pqi = address("pqi", "4", "CISS:0100004000000000", "CISS:0000000000000000", "LOGICAL_DRIVE");
    written = pattern(1024, 9);
    std::uint32_t length = 0;
    EXPECT_TRUE(transfer(pqi, DataOut, 10, written, 512, nullptr, &length));
    EXPECT_TRUE(traced("  scsi pqi-ctrl cdb=27 01 00 00 00 0A 30 00 02 00 00 00 00 00 00 00 out=1024"));
    EXPECT_EQ(length, 1024u);  // the CSMI road reports the bytes it transferred
    // READ(16) of 2 blocks at LBA 10, built by hand and sent through the plain SCSI entry point,
    // so the check does not lean on the BMIC read.
    std::uint8_t cdb[16] = {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 2, 0, 0};
    std::vector<std::uint8_t> back(1024, 0xEE);
    SCSIRequest scsi;
    scsi.direction = DataIn;
    scsi.cdb = cdb;
    scsi.cdbLength = 16;
    scsi.data = back.data();
    scsi.dataLength = 1024;
    EXPECT_TRUE(SendSCSICommand(pqi, scsi));
    EXPECT_EQ(back, written);
}

TEST_F(LogicalIO, ABlockCountIsRoundedDownAndTheTransferKeepsItsLength) {
    std::string ld0 = address("ciss", "0", "CISS:0000004000000000", "CISS:0000000000000000", "LOGICAL_DRIVE");
    std::vector<std::uint8_t> written = pattern(1000, 5);
    // 1000 / 512 rounds down to 1 block in the CDB, while all 1000 bytes are still handed over.
    EXPECT_TRUE(transfer(ld0, DataOut, 0, written, 0));
    EXPECT_TRUE(traced("cdb=8A 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 out=1000 alloc=1000"));
    std::vector<std::uint8_t> read(1024, 0xEE);
    EXPECT_TRUE(transfer(ld0, DataIn, 0, read, 0));
    EXPECT_EQ(std::vector<std::uint8_t>(read.begin(), read.begin() + 512),
              std::vector<std::uint8_t>(written.begin(), written.begin() + 512));
    // The 488 bytes beyond the first block were sent but not stored, so block 1 still reads as
    // zero.
    EXPECT_EQ(read[512], 0);
}

TEST_F(LogicalIO, FailuresAreReportedAsFailures) {
    // Past the end of the drive (64 blocks): the drive's CHECK CONDITION.
    std::string ld0 = address("ciss", "0", "CISS:0000004000000000", "CISS:0000000000000000", "LOGICAL_DRIVE");
    std::vector<std::uint8_t> data(1024);
    std::uint32_t status = 77;
    // Two blocks from LBA 63 reach LBA 64, one past the last block, 63. The sense data says
    // illegal request (key 05), LBA out of range (21).
    EXPECT_FALSE(transfer(ld0, DataIn, 63, data, 0, &status));
    // The low-level status stays 0 although the call fails: the command reached the drive, and the
    // refusal is in the SCSI status. Callers need the return value to see this failure.
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(traced("cdb=88 00 00 00 00 00 00 00 00 3F 00 00 00 02 00 00 out=0 alloc=1024 -> status=0x02 data=0 "
                       "sense=70 00 05 00 00 00 00 0A 00 00 00 00 21 00"));
    // A logical drive the controller does not have.
    EXPECT_FALSE(transfer(address("sis", "2", "BMIC:4", "SCSI:0:6:0", "LOGICAL_DRIVE"), DataIn, 0, data, 4096));
    // The node's open error.
    EXPECT_FALSE(transfer(address("gone", "0", "CISS:0000004000000000"), DataIn, 0, data, 0, &status));
    // Here the node could not be opened, and the error does come back in the low-level status.
    EXPECT_EQ(status, 2u);

    // Protocols without a logical I/O road send nothing.
    std::size_t before = ioControls();
    // Protocols 0, 2 and 4, used above, are the ones left out of this list.
    for (const char* protocol : {"1", "3", "5", "6", "9", "10"}) {
        status = 77;
        EXPECT_FALSE(transfer(address("ciss", protocol, "CISS:0000004000000000"), DataIn, 0, data, 0, &status))
            << protocol;
        // The 77 set before the call is replaced by 0 even when nothing is sent.
        EXPECT_EQ(status, 0u) << protocol;
    }
    // The count was taken before the loop, so an unchanged value shows that no request reached a
    // driver for any of the six.
    EXPECT_EQ(ioControls(), before);
}

}  // namespace
