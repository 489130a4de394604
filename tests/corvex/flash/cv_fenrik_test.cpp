// The framework's Fenrik instructions and image builder: record encodings,
// the instruction chain and its fitting into a controller block, the
// header, status and request fields read at their offsets, the failures,
// and the same bytes as the storage library's builder for the same drive.
#include "corvex/flash/cv_fenrik.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "corvex/flash/crc32.h"
#include "corvex/flash/cv_fenrik_instructions.h"
#include "corvex/flash/fw_image.h"
#include "corvex/hal/command/cdb_interface.h"
#include "corvex/xml/component_xml_handler.h"
#include "flash_test_support.h"
#include "memory_devices.h"
#include "varn/commands/fenrik_builder.h"
#include "varn/commands/fenrik_instructions.h"
#include "varn/core/device.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Corvex::CVFenrik;
using testsupport::MemoryDisk;

// Hexadecimal byte text, blanks ignored: "53 3C 01".
Bytes hex(const std::string& text) {
    // Digits are taken two at a time, so "53 3C" gives 0x53 and 0x3C, and a lone digit left at the
    // end is dropped. Text that does not begin with a hexadecimal digit makes stoul throw, which
    // fails the test.
    Bytes bytes;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The record is copied out of the instruction, so the result stays valid after the instruction
// changes. An instruction that has nothing to encode returns a null pointer, which becomes an
// empty vector here.
Bytes record(CVFenrik::InstructionInterface& instruction) {
    const std::uint8_t* bytes = instruction.encode();
    return bytes ? Bytes(bytes, bytes + instruction.size()) : Bytes();
}

// The count is in bytes, not digits: zeros(3) gives "000000", which hex() turns into three zero
// bytes.
std::string zeros(int n) { return std::string(static_cast<std::size_t>(2 * n), '0'); }

// ---------------------------------------------------------------------------
// Instructions

TEST(CVFenrikInstructionTest, RecordsOfTheFixedInstructions) {
    // The expected text spells out the whole 40-byte record: the tag 53, fields up to byte 22, the
    // CDB length at byte 23 and a 16-byte CDB area from byte 24. Here the length is 06 and the CDB
    // starts with 03, followed by 15 zero bytes.
    CVFenrik::RequestSenseInstruction sense;
    EXPECT_EQ(record(sense), hex("53 3C 01 00" + zeros(12) + zeros(4) + zeros(3) + "06 03" + zeros(15)));
    EXPECT_EQ(sense.getDataLength(), 0u);
    CVFenrik::StartStopUnitInstruction start;
    EXPECT_EQ(record(start),
              hex("53 3C 01 00" + zeros(12) + "78 00 F4 01" + zeros(3) + "06 1B 00 00 00 01" + zeros(11)));
    CVFenrik::TestUnitReadyInstruction ready;
    EXPECT_EQ(record(ready), hex("53 3C 01 00" + zeros(12) + "78 00 F4 01" + zeros(3) + "06" + zeros(16)));
    // A controller record has the tag 43, a length at byte 23 and the command code at byte 24,
    // with 16-bit parameters after it. The length counts code and parameters: 1 + 2 = 3.
    // Parameters are little-endian, so 10000 = 0x2710 is stored as 10 27.
    CVFenrik::CtrlSleepInstruction sleep(10000);
    EXPECT_EQ(record(sleep), hex("43" + zeros(22) + "03 01 10 27" + zeros(13)));
    CVFenrik::CtrlSleepInstruction shortSleep(2000);
    EXPECT_EQ(record(shortSleep), hex("43" + zeros(22) + "03 01 D0 07" + zeros(13)));
    // This command has no parameter, so its length byte is 1, for the code alone.
    CVFenrik::CtrlBusDeviceResetInstruction reset;
    EXPECT_EQ(record(reset), hex("43" + zeros(22) + "01 02" + zeros(15)));
    CVFenrik::WriteBufferInstruction writeBuffer;
    EXPECT_EQ(writeBuffer.encode(), nullptr);  // no CDB until the builder sets one
    EXPECT_EQ(writeBuffer.size(), 0);
    // The parameter flags are 4 before a CDB is set; the WRITE BUFFER records of a built image
    // hold the same value at offset 4.
    EXPECT_EQ(writeBuffer.getParameterFlags(), 4u);
}

TEST(CVFenrikInstructionTest, CdbRules) {
    CVFenrik::ScsiInstruction instruction;
    EXPECT_EQ(instruction.encode(), nullptr);
    // The array has 17 bytes, one more than the longest CDB allowed, so that the length of 17
    // passed below still describes real memory.
    const std::uint8_t cdb[17] = {0x3B, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The length 6 is valid here, so the null pointer alone causes the refusal. The next call
    // turns this round, with a good pointer and a length one below the minimum.
    EXPECT_THROW(instruction.setCdb(nullptr, 6), CVFenrik::ScsiInstruction::InvalidScsiCdbException);
    EXPECT_THROW(instruction.setCdb(cdb, 5), CVFenrik::ScsiInstruction::InvalidScsiCdbSizeException);
    try {
        instruction.setCdb(cdb, 17);
        FAIL();
    } catch (const CVFenrik::ScsiInstruction::InvalidScsiCdbSizeException& e) {
        EXPECT_EQ(e.getMessage(), "Invalid cdb size.\n\tscsi cdb length should be between 6 and 16\n");
    }
    EXPECT_EQ(instruction.size(), 0);  // a refused CDB changes nothing
    instruction.setCdb(cdb, 16);
    // A shorter CDB is set over a longer one on purpose. Bytes 34 to 39 held values from the
    // 16-byte CDB and must be zero afterwards, or old bytes would end up in the record.
    instruction.setCdb(cdb, 10);
    const Bytes encoded = record(instruction);
    ASSERT_EQ(encoded.size(), 40u);
    EXPECT_EQ(encoded[23], 10);
    EXPECT_EQ(Bytes(encoded.begin() + 24, encoded.begin() + 34), Bytes(cdb, cdb + 10));
    EXPECT_EQ(Bytes(encoded.begin() + 34, encoded.end()), Bytes(6, 0));
    // Clearing keeps the tag.
    instruction.clear();
    EXPECT_EQ(instruction.encode(), nullptr);
    // Setting a CDB is enough to make the cleared instruction usable again: encode() returned null
    // just before, and the record now starts with its tag.
    instruction.setCdb(cdb, 6);
    EXPECT_EQ(record(instruction)[0], 0x53);
}

TEST(CVFenrikInstructionTest, ControllerParametersAndCommandChanges) {
    CVFenrik::CtrlInstruction instruction;
    EXPECT_EQ(instruction.encode(), nullptr);
    // Code 0 is refused as a command.
    EXPECT_THROW(instruction.setCommand(0), CVFenrik::CtrlInstruction::InvalidCtrlCmdCodeException);
    instruction.setCommand(5);
    // The command area has 16 bytes. The code takes one and seven parameters take 14, which gives
    // the length 15 checked below. An eighth needs two bytes and finds one left.
    for (std::uint16_t i = 0; i < 7; ++i) instruction.addParameter(static_cast<std::uint16_t>(0x0101 * (i + 1)));
    EXPECT_EQ(record(instruction)[23], 15);
    try {
        instruction.addParameter(8);
        FAIL();
    } catch (const CVFenrik::CtrlInstruction::MaxParametersException& e) {
        EXPECT_EQ(e.getMessage(), "Will exceed maximum parameters limit\n\tCannot add 2bytes. Only1 bytes left\n");
    }
    // The last parameter accepted is 0x0707, stored at bytes 37 and 38. Byte 38 still being 7
    // shows that the refused parameter did not overwrite it.
    EXPECT_EQ(record(instruction)[38], 7);  // the parameters as they were

    CVFenrik::CtrlSleepInstruction sleep(10000);
    sleep.setCommand(1);  // the same code keeps the parameters
    EXPECT_EQ(record(sleep), hex("43" + zeros(22) + "03 01 10 27" + zeros(13)));
    sleep.setCommand(2);  // another code drops them
    EXPECT_EQ(record(sleep), hex("43" + zeros(22) + "01 02" + zeros(15)));
    sleep.clear();
    EXPECT_EQ(sleep.encode(), nullptr);
    // With no command set, clearing the command once more returns 0 and does not fail.
    EXPECT_EQ(sleep.clearCommand(), 0);
}

// ---------------------------------------------------------------------------
// Builder

class MemoryImage : public ImageInterface {
public:
    explicit MemoryImage(Bytes bytes) : bytes_(std::move(bytes)) {}
    // An empty image returns a null pointer, not a pointer to zero bytes. The failure test depends
    // on this to reach the builder's null image message.
    const std::uint8_t* getData() override { return bytes_.empty() ? nullptr : bytes_.data(); }
    std::uint64_t getSize() override { return bytes_.size(); }
    const std::uint8_t* applyOperator(ImageOperator&) override { return nullptr; }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

Bytes payload(std::size_t size) {
    // Byte i is (31 * i + 7) modulo 256, so the data starts 7, 38, 69. The content depends on the
    // size alone, so two calls with one size give the same bytes and the same CRC.
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return data;
}

// The first three bytes are promoted to int, which holds them even shifted by 16. The top byte is
// widened to an unsigned type first, because a value of 0x80 or more shifted by 24 would not fit a
// signed 32-bit int.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// The length is passed explicitly, so zero bytes inside a field are kept and the padding can be
// compared as well.
std::string text(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// The drive: the facts both builders are given.
struct Drive {
    // The first eight characters are the vendor, padded with blanks, and the rest is the product.
    // The request block stores them as separate fields at offsets 144 and 152 of the image.
    std::string model = "ZJ      ZM0480ABCD";
    // This is older than the "ZB04" that the fixture builds by default, so a build with the
    // default drive and version is an upgrade.
    std::string firmware = "ZB03";
    std::string interface = "PhysicalDriveAttrInterfaceValueSAS";
    std::string serial = "ZK10A3F20000Q7XY";
    std::string spcRev = "6";
    std::string tfwdl = "0";
    std::string activation = "0";
};

class CVFenrikTest : public ::testing::Test {
protected:
    CVFenrikTest() {
        // The package supplies what the builder does not get from the drive or as an argument: the
        // file name ends up in the request block at offset 100. The sw_key name equals the product
        // part of the default model, and its path ends in SAS like the default interface.
        xml.parse(
            "<tvk_package><filename>QV123456.exe</filename><name><name_xlate lang='en'>Storage firmware</name_xlate>"
            "</name><alt_name><alt_name_xlate lang='en'>Storage</alt_name_xlate></alt_name><version value='ZB04'/>"
            "<category key='123'/><sw_keys><sw_keys_and><sw_key name='ZM0480ABCD'>"
            "<sw_key_expectedpath>firmware:sd:SAS</sw_key_expectedpath></sw_key></sw_keys_and></sw_keys>"
            "</tvk_package>");
        // A fixed time keeps the date and time words of the status block, and so the CRCs over
        // them, the same in each run.
        builder.setTimeSource(&time);
        builder.setDeviceAccess(&access);
        describe(Drive());
    }

    void describe(const Drive& drive) {
        // The old attributes go first. Otherwise a value that the new drive leaves empty would
        // survive from the drive described before it.
        disk.attributes.clear();
        auto set = [&](const char* name, const std::string& value, bool identifier = false) {
            // An empty text means that the drive lacks the attribute: it is not set at all,
            // instead of being set to an empty value. Tests use this to take away the SPC revision
            // or the activation code.
            if (!value.empty()) disk.set(name, value, identifier);
        };
        set("PhysicalDriveAttrModel", drive.model);
        set("PhysicalDriveAttrFirmware", drive.firmware);
        set("PhysicalDriveAttrInterface", drive.interface, true);
        set("PhysicalDriveAttrSerialNumber", drive.serial);
        set("PhysicalDriveAttrSPCRev", drive.spcRev);
        set("PhysicalDriveAttrTFWDL", drive.tfwdl);
        set("PhysicalDriveAttrActivateUcode", drive.activation);
    }

    void build(ImageInterface& image, std::int32_t mode, bool immediate, std::int32_t block,
               const std::string& version = "ZB04") {
        builder.build(&disk, &xml, &image, version, mode, immediate, block);
    }
    // The pointer leads into the builder's own buffer. Tests that compare two builds copy the
    // bytes before building again.
    const std::uint8_t* image() const { return builder.getImage(); }
    // The k-th instruction record of the image.
    const std::uint8_t* instruction(std::size_t k) const { return image() + 204 + 40 * k; }
    std::vector<std::string> chain() const {
        std::vector<std::string> kinds;
        // The number of records is read from the image itself, at offset 196 in the request block,
        // so a wrong count in the image shows up as a wrong chain.
        for (std::size_t k = 0; k < le32(image() + 196); ++k) {
            const std::uint8_t* r = instruction(k);
            // The tag in byte 0 decides how byte 24 is read: as a controller command code after
            // 0x43, otherwise as the first byte of a CDB. For WRITE BUFFER the mode follows in
            // byte 25. Records that fit no tested value end up as "reset" or "ready", so a new
            // kind of instruction needs its own case here.
            if (r[0] == 0x43)
                kinds.push_back(r[24] == 1 ? "sleep " + std::to_string(le16(r + 25)) : "reset");
            else if (r[24] == 0x3B)
                kinds.push_back("wb " + std::to_string(r[25]));
            else
                kinds.push_back(r[24] == 0x03 ? "sense" : r[24] == 0x1B ? "start" : "ready");
        }
        return kinds;
    }

    // The builder is declared last and so is destroyed first, before the time source, the device
    // access and the disk whose addresses it was given.
    testsupport::MemoryStorageApi storage;
    MemoryDisk disk{"disk-1", &storage};
    Corvex::ComponentXmlHandler xml;
    flashtest::FixedTime time;
    flashtest::MemoryAccess access;
    CVFenrik builder;
};

TEST_F(CVFenrikTest, Mode7ImmediateImageOfTheWorkedExample) {
    // With segments of 32768 bytes, 100000 bytes need three full ones and a rest of 1696. One
    // REQUEST SENSE, four WRITE BUFFER and five closing records make the ten instructions.
    MemoryImage firmware(payload(100000));
    build(firmware, 7, true, 4096);
    const std::uint8_t* p = image();
    // A wrong length ends the test here, before the checks below read the buffer at fixed offsets.
    ASSERT_EQ(builder.getLength(), 204 + 10 * 40 + 100000);
    EXPECT_EQ(chain(), (std::vector<std::string>{"sense", "wb 7", "wb 7", "wb 7", "wb 7", "sleep 10000", "reset",
                                                 "sleep 2000", "start", "ready"}));
    // Header, at its offsets; the CRCs computed here over the bytes.
    EXPECT_EQ(le32(p + 0), 0x436C4272u);
    EXPECT_EQ(le32(p + 4), 48u);
    EXPECT_EQ(le32(p + 12), 48u);
    EXPECT_EQ(le32(p + 16), 44u);
    EXPECT_EQ(le32(p + 24), 92u);
    // The request block's length includes the instruction records: 112 + 10 * 40 = 512. That puts
    // the firmware data at 92 + 512 = 604.
    EXPECT_EQ(le32(p + 28), 112u + 400u);
    EXPECT_EQ(le32(p + 36), 604u);
    EXPECT_EQ(le32(p + 40), 100000u);
    EXPECT_EQ(le32(p + 20), Crc32(p + 48, 44).value());
    EXPECT_EQ(le32(p + 32), Crc32(p + 92, 512).value());
    EXPECT_EQ(le32(p + 44), Crc32(p + 604, 100000).value());
    // The header's own CRC covers bytes 12 to 47, which include the CRCs of the three blocks. It
    // can be computed only when those are already in place.
    EXPECT_EQ(le32(p + 8), Crc32(p + 12, 36).value());
    // Status.
    EXPECT_EQ(le32(p + 48), 44u);
    EXPECT_EQ(le32(p + 52), 0u);
    EXPECT_EQ(le32(p + 56), 1u);
    // Date and time are each packed into one word, with the year or the hour in the upper half.
    // 2024, 3 and 5 give 0x07E80305.
    EXPECT_EQ(le32(p + 60), 2024u << 16 | 3u << 8 | 5u);
    EXPECT_EQ(le32(p + 64), 7u << 16 | 8u << 8 | 9u);
    EXPECT_EQ(text(p + 76, 4), "ZB03");
    // Request.
    EXPECT_EQ(le32(p + 92), 112u);
    EXPECT_EQ(le32(p + 96), 0x10u);  // an upgrade, immediate
    EXPECT_EQ(text(p + 100, 32), "QV123456.exe                    ");
    EXPECT_EQ(text(p + 132, 4), "ZB04");
    EXPECT_EQ(text(p + 136, 4), "ZB04");
    EXPECT_EQ(text(p + 140, 4), "0101");
    EXPECT_EQ(text(p + 144, 8), "ZJ      ");
    EXPECT_EQ(text(p + 152, 16), "ZM0480ABCD      ");
    EXPECT_EQ(text(p + 168, 4), "ZB03");
    // The length of 20 is given because the expected text contains zero bytes, where a plain
    // literal would end. The field is wider than the 16-character serial number and is filled with
    // zeros.
    EXPECT_EQ(text(p + 172, 20), std::string("ZK10A3F20000Q7XY\0\0\0\0", 20));
    // The offset of the records is relative to the request block, not to the image: 92 + 112 =
    // 204.
    EXPECT_EQ(le32(p + 192), 112u);
    EXPECT_EQ(le32(p + 196), 10u);
    EXPECT_EQ(le32(p + 200), 40u);
    // Segments: offsets in the data block and in the CDB; the last one has
    // the immediate flag word.
    const std::uint32_t offsets[] = {0, 32768, 65536, 98304};
    for (int s = 0; s < 4; ++s) {
        const std::uint8_t* r = instruction(static_cast<std::size_t>(1 + s));
        const std::uint32_t length = s < 3 ? 32768 : 1696;
        // The flag word 0x60 is expected on the last segment alone; the three before it have 0
        // although the whole build is immediate.
        EXPECT_EQ(le16(r + 2), s < 3 ? 0 : 0x60) << s;
        EXPECT_EQ(le32(r + 4), 4u);
        EXPECT_EQ(le32(r + 8), offsets[s]);
        EXPECT_EQ(le32(r + 12), length);
        // Offset and length appear twice in a record: as little-endian 32-bit words before the CDB
        // and as big-endian 24-bit values inside it. For the last segment, 98304 = 0x018000 gives
        // 01 80 00 and 1696 = 0x0006A0 gives 00 06 A0.
        const Bytes cdb = {0x3B,
                           0x07,
                           0,
                           static_cast<std::uint8_t>(offsets[s] >> 16),
                           static_cast<std::uint8_t>(offsets[s] >> 8),
                           static_cast<std::uint8_t>(offsets[s]),
                           static_cast<std::uint8_t>(length >> 16),
                           static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length),
                           0};
        // The comparison starts at byte 23 to take in the CDB length, 10, together with the ten
        // CDB bytes.
        EXPECT_EQ(Bytes(r + 23, r + 34), [&] {
            Bytes b{10};
            b.insert(b.end(), cdb.begin(), cdb.end());
            return b;
        }());
    }
    EXPECT_EQ(Bytes(p + 604, p + 604 + 100000), firmware.bytes());
    // The serial number page was asked for first.
    EXPECT_EQ(access.callsOf("vpd"), std::vector<std::string>{"vpd disk-1 128"});
}

TEST_F(CVFenrikTest, ChainsByModeAndDrive) {
    struct Case {
        const char* name;
        std::int32_t mode;
        bool immediate;
        Drive drive;
        std::vector<std::string> chain;
        std::uint32_t activationFlags;  // parameter flags of the activation (modes 13, 14)
    };
    // Interface, SPC revision, activation code and TFWDL are varied because they change the end of
    // the chain or the flags. The expected chains show the reset in modes 5 and 7 for the default
    // drive, the sleep before it dropped with activation code 2, and no reset for SATA or SPC
    // revision 5.
    Drive sata;
    sata.interface = "PhysicalDriveAttrInterfaceValueSATA";
    sata.tfwdl = "";  // not read for SATA
    sata.activation = "";
    Drive hardReset;
    hardReset.activation = "2";
    Drive oldSpc;
    oldSpc.spcRev = "5";
    oldSpc.activation = "";
    Drive tfwdl;
    tfwdl.tfwdl = "1";
    const Case cases[] = {
        {"mode 5", 5, false, Drive(), {"sense", "wb 5", "sleep 10000", "reset", "sleep 2000", "start", "ready"}, 0},
        {"activation code 2", 7, false, hardReset, {"sense", "wb 7", "reset", "sleep 2000", "start", "ready"}, 0},
        {"SPC-3", 7, false, oldSpc, {"sense", "wb 7", "sleep 2000", "start", "ready"}, 0},
        {"SATA", 7, false, sata, {"sense", "wb 7", "sleep 2000", "start", "ready"}, 0},
        {"mode 10", 10, false, Drive(), {"sense", "wb 10", "sleep 2000", "start", "ready"}, 0},
        {"mode 14", 14, false, Drive(), {"sense", "wb 14", "wb 15", "sleep 2000", "start", "ready"}, 4},
        {"mode 13 immediate", 13, true, Drive(), {"sense", "wb 13", "wb 15", "sleep 2000", "start", "ready"}, 0x64},
        {"mode 14 immediate TFWDL", 14, true, tfwdl, {"sense", "wb 14", "wb 15", "sleep 2000", "start", "ready"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        describe(c.drive);
        // 20000 bytes fit into one segment, so record 1 is the download and, in modes 13 and 14,
        // record 2 is the activation checked below.
        MemoryImage firmware(payload(20000));
        build(firmware, c.mode, c.immediate, 4096);
        EXPECT_EQ(chain(), c.chain);
        // A value of 0 marks the cases whose chain has no activation record. In the others the
        // flags are 4, with 0x60 added for an immediate build on a drive without TFWDL: 0x64.
        if (c.activationFlags != 0) {
            EXPECT_EQ(le32(instruction(2) + 4), c.activationFlags);
        }
    }
    // The last segment of mode 7 carries the immediate flag word unless the
    // drive activates at a hard reset or takes its firmware by TFWDL.
    for (const Drive& drive : {hardReset, tfwdl}) {
        describe(drive);
        MemoryImage firmware(payload(20000));
        build(firmware, 7, true, 4096);
        EXPECT_EQ(le16(instruction(1) + 2), 0);
    }
    describe(sata);
    MemoryImage firmware(payload(20000));
    build(firmware, 7, true, 4096);
    EXPECT_EQ(le16(instruction(1) + 2), 0x60);
}

TEST_F(CVFenrikTest, TheChainIsFittedIntoOneControllerBlock) {
    struct Case {
        std::int32_t mode;
        std::size_t instructions;
        std::uint32_t segment;
        std::uint32_t lastSegment;
        std::size_t segments;
    };
    // Mode 7 starts with 2^20 / 32768 = 32 segments and six other records. A 1024-byte block has
    // room for (1024 - 204) / 40 = 20 records, which leaves 14 segments. 1048576 / 14 is about
    // 74898, and 75264 is the next multiple of 512. Thirteen of those cover 978432 bytes and leave
    // 70144 for the last.
    const Case cases[] = {
        {7, 20, 75264, 70144, 14},   // 38 instructions at first, 6 of them not WRITE BUFFER
        {14, 21, 65536, 65536, 16},  // the activation counts as a segment: 1044 bytes before the data
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        MemoryImage firmware(payload(1 << 20));
        build(firmware, c.mode, false, 1024);
        ASSERT_EQ(builder.getInstructionCount(), c.instructions);
        EXPECT_EQ(le32(image() + 36), 92u + 112u + 40u * c.instructions);
        std::size_t segments = 0;
        std::uint32_t covered = 0;
        for (std::size_t k = 0; k < c.instructions; ++k) {
            const std::uint8_t* r = instruction(k);
            // This leaves the WRITE BUFFER records that carry data. The activation, mode 0x0F, is
            // skipped because it sends none and would upset the running offset.
            if (r[0] != 0x53 || r[24] != 0x3B || r[25] == 0x0F) continue;
            ++segments;
            // The offset is compared before the length is added, so a gap or an overlap between
            // two segments fails at the segment where it starts.
            EXPECT_EQ(le32(r + 8), covered);
            covered += le32(r + 12);
            EXPECT_EQ(le32(r + 12), segments < c.segments ? c.segment : c.lastSegment);
        }
        EXPECT_EQ(segments, c.segments);
        EXPECT_EQ(covered, 1u << 20);
    }
    // Mode 5 is never fitted: one segment whatever the block.
    MemoryImage firmware(payload(1 << 20));
    build(firmware, 5, false, 1024);
    EXPECT_EQ(chain(),
              (std::vector<std::string>{"sense", "wb 5", "sleep 10000", "reset", "sleep 2000", "start", "ready"}));
}

TEST_F(CVFenrikTest, DriveTextsAndRequestFlags) {
    // A SATA drive's eight-character revision: the last four for the old
    // version, the first four for the revision.
    Drive sata;
    sata.interface = "PhysicalDriveAttrInterfaceValueSSSATA";
    sata.firmware = "12345678";
    describe(sata);
    MemoryImage firmware(payload(600));
    // The version is compared with "5678", the last four characters of the drive's revision, and
    // not with "1234".
    build(firmware, 7, false, 4096, "5679");
    EXPECT_EQ(text(image() + 76, 4), "5678");
    EXPECT_EQ(text(image() + 168, 4), "1234");
    // SATA gets the engine version "0102", where the default SAS drive got "0101".
    EXPECT_EQ(text(image() + 140, 4), "0102");

    // The same revision on a SAS drive does not fit.
    Drive sas;
    sas.firmware = "12345678";
    describe(sas);
    EXPECT_THROW(build(firmware, 7, false, 4096), CVFenrik::InvalidStringLengthException);

    // Three characters: the old version's fourth byte stays 0, the
    // revision is padded; an interface other than plain or solid-state SAS
    // and SATA gets no engine version; a short
    // serial number is right-aligned in 16 characters.
    Drive shortTexts;
    shortTexts.firmware = "AB1";
    shortTexts.interface = "PhysicalDriveAttrTypeValue4kn";
    shortTexts.serial = "S3R1A";
    describe(shortTexts);
    build(firmware, 7, false, 4096, "AB1");
    EXPECT_EQ(text(image() + 76, 4), std::string("AB1\0", 4));
    EXPECT_EQ(text(image() + 168, 4), "AB1 ");
    EXPECT_EQ(text(image() + 140, 4), std::string(4, '\0'));
    // Eleven blanks and the five characters of the serial number make 16; the last four bytes of
    // the field stay zero.
    EXPECT_EQ(text(image() + 172, 20), std::string("           S3R1A\0\0\0\0", 20));
    EXPECT_EQ(le32(image() + 96), 4u);  // the same version

    // A downgrade, and the same version taken at once.
    describe(Drive());
    build(firmware, 7, false, 4096, "ZB02");
    EXPECT_EQ(le32(image() + 96), 2u);
    build(firmware, 7, true, 4096, "ZB03");
    // The flags add up: 4 for the same version and 0x10 for immediate give 0x14. A downgrade has
    // 2, and an upgrade has no bit of its own.
    EXPECT_EQ(le32(image() + 96), 0x14u);

    // The unit serial number page, when the drive answers it.
    Bytes page(68, 0);
    page[1] = 0x80;
    page[3] = 10;
    for (int i = 0; i < 10; ++i) page[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>('A' + i);
    access.pages[0x80] = page;
    build(firmware, 7, false, 4096);
    EXPECT_EQ(text(image() + 172, 20), std::string("ABCDEFGHIJ\0\0\0\0\0\0\0\0\0\0", 20));
    // A page that says it is longer than 63 bytes is not taken.
    access.pages[0x80][3] = 64;
    build(firmware, 7, false, 4096);
    EXPECT_EQ(text(image() + 172, 20), std::string("ZK10A3F20000Q7XY\0\0\0\0", 20));
    // A page whose reply ends just after the serial number it announces is
    // whole; one that came whole with zeros past the end is read no further.
    access.pages[0x80] = Bytes(page.begin(), page.begin() + 14);
    build(firmware, 7, false, 4096);
    EXPECT_EQ(text(image() + 172, 20), std::string("ABCDEFGHIJ\0\0\0\0\0\0\0\0\0\0", 20));
}

TEST_F(CVFenrikTest, AUnitSerialNumberPageCutShortIsReadAgainThenNamed) {
    MemoryImage firmware(payload(600));
    Bytes page(68, 0);
    page[1] = 0x80;
    page[3] = 10;
    for (int i = 0; i < 10; ++i) page[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>('A' + i);
    // Cut in its header, at the end of its header and inside the serial
    // number: no serial number is taken from it, nor from the drive's
    // attributes in its place.
    for (std::size_t bytes : {0u, 2u, 4u, 8u, 13u}) {
        SCOPED_TRACE(bytes);
        // The recorded calls are cleared so that the count at the end of the loop belongs to this
        // size alone.
        access.calls.clear();
        access.pages[0x80] = Bytes(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(bytes));
        try {
            build(firmware, 7, false, 4096);
            // ADD_FAILURE records the failure and goes on, where FAIL would return from the test
            // and leave the remaining sizes untried.
            ADD_FAILURE() << "built";
        } catch (const CVFenrik::UnreadReplyException& e) {
            EXPECT_EQ(e.getMessage(), "A reply of the device could not be read\n\tSCSI Inquiry VPD page 0x80 came back "
                                      "cut short (" + std::to_string(bytes) + " bytes)");
        }
        // Two requests are expected: the first one and a single repeat, after which the build
        // gives up with the exception.
        EXPECT_EQ(access.callsOf("vpd").size(), 2u);
    }
}

TEST_F(CVFenrikTest, FailuresAreExceptionsWithTheirDetail) {
    // The helper turns a failed build into its message text, and a build that succeeds gives "no
    // exception", which matches none of the expected texts. Exceptions outside this base class are
    // not caught here; those of the CDB descriptor are checked by type further down.
    auto detail = [&](auto&& build) -> std::string {
        try {
            build();
        } catch (const Corvex::RuntimeExceptionBase& e) {
            return e.getMessage();
        }
        return "no exception";
    };
    MemoryImage firmware(payload(600));
    MemoryImage nothing(Bytes{});

    EXPECT_EQ(detail([&] { build(nothing, 7, false, 4096); }),
              "Tried to handle a null pointer\n\tNull pointer to FW image");
    // This disk has no storage interface behind it. The builder is called directly because the
    // fixture's build() passes its own disk.
    testsupport::MemoryDisk orphan("disk-9", nullptr);
    EXPECT_EQ(detail([&] { builder.build(&orphan, &xml, &firmware, "ZB04", 7, false, 4096); }),
              "Tried to handle a null pointer\n\tNull pointer to device interface");

    Drive shortModel;
    // The text has exactly eight characters, so it ends where the product would begin.
    shortModel.model = "ZJ  ZM04";
    describe(shortModel);
    EXPECT_EQ(
        detail([&] { build(firmware, 7, false, 4096); }),
        "Received a string with an invalid length\n\tInvalid size of attribute model from disk: There needs to be "
        "more than 8 characters for vendor and product ID");

    Drive noRevision;
    noRevision.spcRev = "";
    describe(noRevision);
    EXPECT_EQ(detail([&] { build(firmware, 7, false, 4096); }),
              "Received an empty string\n\tEmpty value for attribute: ::hal::STORAGE_API::PhysicalDriveAttrSPCRev");

    // The complete drive is restored first; otherwise the missing SPC revision would still be
    // there to fail the build.
    describe(Drive());
    EXPECT_EQ(detail([&] { build(firmware, 7, false, 4096, ""); }),
              "Received an empty string\n\tExpected non-empty strings for OldRomVersion:(ZB03)and ComponentVersion:()");
    // Modes the WRITE BUFFER descriptor refuses: 15 with data, and mode 5
    // with an image of 2^24 bytes or more.
    EXPECT_THROW(build(firmware, 15, false, 4096), hal::CDBInterface::InvalidCDBParametersException);
    EXPECT_THROW(build(firmware, 6, false, 4096), hal::CDBInterface::InvalidCDBParametersException);
    // The CDB has three bytes for the length, so its largest value is 2^24 - 1. Mode 5 sends the
    // image in one piece, and this one is a byte too long.
    MemoryImage huge(Bytes(1 << 24, 0));
    EXPECT_THROW(build(huge, 5, false, 4096), hal::CDBInterface::InvalidCDBParametersException);
    EXPECT_THROW(builder.addInstruction(static_cast<CVFenrik::InstructionInterface*>(nullptr)),
                 CVFenrik::InvalidNullPointerException);
}

TEST_F(CVFenrikTest, BuildingAgainGivesTheSameBytes) {
    MemoryImage firmware(payload(70000));
    build(firmware, 14, true, 1024);
    // The bytes are copied because the next build writes into the same builder.
    const Bytes first(image(), image() + builder.getLength());
    build(firmware, 14, true, 1024);
    EXPECT_EQ(Bytes(image(), image() + builder.getLength()), first);
    // The new builder shows that nothing carried over from earlier builds shapes the result. It
    // gets no device access, yet the bytes agree, since the fixture's access has no serial number
    // page and both builds use the drive's attribute.
    CVFenrik fresh;
    fresh.setTimeSource(&time);
    fresh.build(&disk, &xml, &firmware, "ZB04", 14, true, 1024);
    EXPECT_EQ(Bytes(fresh.getImage(), fresh.getImage() + fresh.getLength()), first);

    // clear() leaves a buffer of 204 zero bytes, the size of the fixed blocks, while reset() gives
    // up the buffer, so that getImage() returns null.
    builder.clear();
    EXPECT_EQ(builder.getLength(), 204);
    EXPECT_EQ(Bytes(builder.getImage(), builder.getImage() + 204), Bytes(204, 0));
    builder.reset();
    EXPECT_EQ(builder.getImage(), nullptr);
    EXPECT_EQ(builder.getInstructionCount(), 0u);
}

// ---------------------------------------------------------------------------
// The same bytes as the storage library's builder

// The drive as the storage library sees it.
class LibraryDrive : public Core::DeviceComposite {
public:
    // Three texts are passed on as attributes. The engine version and the form of the chain depend
    // on the other facts of the drive, and the test case states them directly.
    explicit LibraryDrive(const Drive& drive) {
        setAttribute(Core::Attribute("ATTR_NAME_DRIVE_MODEL", drive.model));
        setAttribute(Core::Attribute("ATTR_NAME_FIRMWARE_REVISION", drive.firmware));
        setAttribute(Core::Attribute("ATTR_NAME_SERIAL_NUMBER", drive.serial));
    }
    std::string UniqueIdImpl() override { return "PD"; }
    Common::shared_ptr<Core::Device> Clone() override { return nullptr; }
    Core::OperationReturn accept(Core::VisitorDevice&) override { return {}; }
};

// The library's builder given the same facts: the drive's texts from the
// drive, the component's name and version and the engine version from the
// caller, and the tail of the chain (the reset after a download in modes 5
// and 7, the sleep, START STOP UNIT and TEST UNIT READY) as a subclass
// appends it.
class LibraryFenrik : public Fenrik {
public:
    LibraryFenrik(std::string version, std::string engine, bool reset, bool sleepBeforeReset)
        : version_(std::move(version)), engine_(std::move(engine)), reset_(reset), sleepBeforeReset_(sleepBeforeReset) {
        // These values must equal those of the fixture's fixed time. Another date or time would
        // change the status block and with it the CRCs, and the images would differ.
        setTimeSource([] {
            platform::LocalTime t;
            t.year = 2024;
            t.month = 3;
            t.day = 5;
            t.hour = 7;
            t.minute = 8;
            t.second = 9;
            return t;
        });
    }
    std::string deviceModel() override { return deviceAttribute("ATTR_NAME_DRIVE_MODEL"); }
    std::string deviceFirmwareRevision() override { return deviceAttribute("ATTR_NAME_FIRMWARE_REVISION"); }
    std::string deviceSerialNumber() override { return deviceAttribute("ATTR_NAME_SERIAL_NUMBER"); }
    std::string minimumEngineVersion() override { return engine_; }
    std::string componentVersion() override { return version_; }
    // This must be the same name as in the fixture's XML package, because it is written into the
    // request block.
    std::string componentName() override { return "QV123456.exe"; }
    bool buildInstructions(const std::uint8_t* data, std::uint32_t size, std::uint8_t mode, bool immediate,
                           std::uint32_t segmentSize) override {
        // The base class adds its instructions first, and the tail then goes behind them; the
        // records are compared byte for byte, so their order counts. If the base class fails,
        // nothing is appended and the failure is passed on.
        if (!Fenrik::buildInstructions(data, size, mode, immediate, segmentSize)) return false;
        if (reset_) {
            // The sleep belongs to the reset and is left out for drives with activation code 2,
            // whose chain goes straight from the download to the reset.
            if (sleepBeforeReset_) addInstruction(std::make_unique<CtrlSleepInstruction>(10000));
            addInstruction(std::make_unique<CtrlBusDeviceResetInstruction>());
        }
        addInstruction(std::make_unique<CtrlSleepInstruction>(2000));
        addInstruction(std::make_unique<StartStopUnitInstruction>());
        addInstruction(std::make_unique<TestUnitReadyInstruction>());
        return true;
    }

private:
    std::string version_;
    std::string engine_;
    bool reset_;
    bool sleepBeforeReset_;
};

TEST_F(CVFenrikTest, BothBuildersWriteTheSameBytes) {
    struct Case {
        const char* name;
        Drive drive;
        std::int32_t mode;
        bool immediate;
        std::int32_t block;
        std::size_t imageSize;
        // The library is handed its segment size, whereas the other builder works it out from the
        // block size. The value for the 1024-byte case is the 75264 of the fitting test above;
        // changing the image size or the block there means working it out again.
        std::uint32_t librarySegment;  // the segment size the fitting chose
        std::string engine;
        bool reset;
        bool sleepBeforeReset;
    };
    Drive sata;
    sata.interface = "PhysicalDriveAttrInterfaceValueSATA";
    Drive tfwdl;
    tfwdl.tfwdl = "1";
    Drive hardReset;
    hardReset.activation = "2";
    // The firmware equals the version being built, so this case also compares how both builders
    // mark the same version in the request flags.
    hardReset.firmware = "ZB04";
    const Case cases[] = {
        {"deferred mode 14", Drive(), 14, false, 4096, 100000, 32768, "0101", false, false},
        {"immediate mode 14, SATA", sata, 14, true, 4096, 100000, 32768, "0102", false, false},
        {"mode 7 fitted into 1024", tfwdl, 7, true, 1024, 1 << 20, 75264, "0101", true, true},
        {"mode 5, hard reset, same version", hardReset, 5, false, 4096, 4000, 32768, "0101", true, false},
        {"mode 10", Drive(), 10, false, 4096, 3000, 32768, "0101", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        describe(c.drive);
        const Bytes data = payload(c.imageSize);
        MemoryImage firmware(data);
        build(firmware, c.mode, c.immediate, c.block);

        LibraryFenrik library("ZB04", c.engine, c.reset, c.sleepBeforeReset);
        ASSERT_TRUE(library.build(std::make_shared<LibraryDrive>(c.drive), data.data(),
                                  static_cast<std::uint32_t>(data.size()), static_cast<std::uint8_t>(c.mode),
                                  c.immediate, c.librarySegment));
        // Equal sizes are required before the comparison below, which reads as many bytes from the
        // library's image as the other builder's image has.
        ASSERT_EQ(library.imageSize(), static_cast<std::uint32_t>(builder.getLength()));
        EXPECT_TRUE(std::equal(image(), image() + builder.getLength(), library.image()));
    }
}

// ---------------------------------------------------------------------------
// Dump

std::string golden(const std::string& name) {
    // The file is opened in binary mode so that line ends are compared unchanged. A file that
    // cannot be opened gives an empty text, which then fails the comparison with the dump.
    std::ifstream in(std::string(CORVEX_TEST_DATA_DIR) + "/corvex/flash/data/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A message of the dump: a line break, the four-digit line, the file and
// the function, then the words.
std::regex message(const std::string& words) {
    // The line number is matched as four digits of any value, so moving code within the dump's
    // source does not break the tests. The words go into the expression as they are, so characters
    // with a special meaning there need escaping.
    return std::regex("\\n\\d{4}:corvex/flash/cv_fenrik_dump\\.cpp:Corvex::CVFenrik::dump " + words + "\\n");
}

class CVFenrikDumpTest : public CVFenrikTest {
protected:
    // A five-instruction image: REQUEST SENSE, one WRITE BUFFER of 16
    // bytes in mode 5, the sleep, START STOP UNIT and TEST UNIT READY.
    CVFenrikDumpTest() {
        Drive drive;
        // SPC revision 5 without an activation code removes the reset and the sleep before it,
        // which leaves the five records. The image has 204 + 5 * 40 + 16 = 420 bytes.
        drive.spcRev = "5";
        drive.activation = "";
        describe(drive);
        build(firmware, 5, false, 4096);
        built.assign(image(), image() + builder.getLength());
    }
    // The length is separate from the vector, so a test can present a shortened buffer without
    // copying it. It must not be greater than the vector's size.
    std::string dump(const Bytes& bytes, std::size_t length) {
        CVFenrik::FenrikDump out;
        CVFenrik::dump(bytes.data(), static_cast<std::int32_t>(length), out);
        return out.text();
    }

    // The image is a member with an initializer, so it exists before the constructor's body builds
    // from it.
    MemoryImage firmware{payload(16)};
    Bytes built;
};

TEST_F(CVFenrikDumpTest, EveryFieldOfABuiltImage) {
    CVFenrik::FenrikDump out;
    builder.dumpImage(out);
    EXPECT_EQ(out.text(), golden("fenrik_dump.txt"));
    // One dump object collects dumps one after another.
    builder.dumpImage(out);
    // The second dump is added to the first; the object does not start afresh for a new call.
    EXPECT_EQ(out.text(), golden("fenrik_dump.txt") + golden("fenrik_dump.txt"));
}

TEST_F(CVFenrikDumpTest, ShortAndDamagedImagesEndWithTheirMessage) {
    const std::string whole = golden("fenrik_dump.txt");
    // The expected text is the complete dump up to the title of the block that fails. A title that
    // is not found gives the complete dump, and the comparison then fails.
    auto upTo = [&](const std::string& title) { return whole.substr(0, whole.find(title)); };

    CVFenrik::FenrikDump none;
    // The length of 100 shows that the null pointer alone is enough for the message. The check
    // after it has a real buffer and the length 0.
    CVFenrik::dump(nullptr, 100, none);
    EXPECT_TRUE(std::regex_match(none.text(), message("No resident buffer to dump")));
    EXPECT_TRUE(std::regex_match(dump(built, 0), message("No resident buffer to dump")));

    // 40 bytes are less than the 48-byte header. The expression must match the entire text, so no
    // field of the partial header may be printed.
    std::string text = dump(built, 40);
    EXPECT_TRUE(std::regex_match(text, message("Truncated DDFF_HEADER")));

    // Cut inside the request block: header and status, then the message.
    text = dump(built, 150);
    const std::string before = upTo("\n GlO LO Sz  DDFF_REQUEST");
    ASSERT_EQ(text.substr(0, before.size()), before);
    EXPECT_TRUE(std::regex_match(text.substr(before.size()), message("Truncated DDFF_REQUEST")));

    // More instructions announced than the buffer holds.
    text = dump(built, 204 + 2 * 40 + 10);
    const std::string three = upTo("\n GlO LO Sz  DDFF_CTRL_INST (3 of 5)");
    ASSERT_EQ(text.substr(0, three.size()), three);
    EXPECT_TRUE(std::regex_match(text.substr(three.size()), message("Missing or truncated DDFF instruction")));

    // An unknown tag.
    Bytes damaged = built;
    // This is the tag of the second record. The first record is still printed, then the message
    // with the tag in hexadecimal, and nothing of the records after it.
    damaged[204 + 40] = 0x5A;
    text = dump(damaged, damaged.size());
    const std::string two = upTo("\n GlO LO Sz  DDFF_SCSI_INST (2 of 5)");
    ASSERT_EQ(text.substr(0, two.size()), two);
    EXPECT_TRUE(std::regex_match(text.substr(two.size()), message("Unrecognized instruction opcode 5A")));
}

TEST_F(CVFenrikDumpTest, ABufferWithoutTheSignatureStartsWithTheStatusBlock) {
    // A controller's status reply: the status and request blocks.
    const Bytes reply(built.begin() + 48, built.end());
    const std::string whole = golden("fenrik_dump.txt");
    const std::size_t status = whole.find("\n GlO LO Sz  DDFF_STATUS");
    const std::size_t instructions = whole.find("\n GlO LO Sz  DDFF_SCSI_INST (1 of 5)");
    // The expected text ends before the first instruction, although the buffer contains the
    // records. The offset columns must match as well, so the dump numbers such a buffer as if the
    // header came before it.
    EXPECT_EQ(dump(reply, reply.size()), whole.substr(status, instructions - status));
    // Shorter than the two blocks: the request block is reported cut.
    const std::string text = dump(reply, 100);
    EXPECT_EQ(text.find(" 030 00 04  dwFixedSize"), whole.substr(status).find(" 030 00 04  dwFixedSize"));
    EXPECT_NE(text.find("Truncated DDFF_REQUEST"), std::string::npos);
}

}  // namespace
