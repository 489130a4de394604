/*
 * Checks a physical drive's keys and attributes and the decoders that turn reply bytes and codes
 * into attribute texts. Drives are built from a device number, a type code and a LUN, and get a
 * key once they hang below a controller. The decoders are static and need no drive: they run on
 * plain codes or on the bytes of a reply made by identify. Rediscovery takes two steps: AddDevice
 * merges the newer copy and leaves the former attributes in place, then DropFormerAttributes or
 * KeepFormerAttributes settles what becomes of them.
 */
#include "varn/schema/physical_drive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame_test_devices.h"
#include "reply_buffer.h"
#include "varn/schema/array_controller.h"

namespace {

using namespace FrameTest;
using Schema::PhysicalDrive;
using SchemaTest::ReplyBuffer;

TEST(PhysicalDrive, TheConstructorPublishesNumberLunAndTheDriveTypeOfKnownCodes) {
    struct Case {
        std::int32_t code;
        const char* driveType;  // null: not published
    };
    // Codes can share a text: 0 and 5 both read as data, 1 and 6 both as spare. Outside 0 to 7, as
    // with 8 or -1, no drive type is published, though GetDriveType still returns the raw code.
    const std::vector<Case> cases = {
        {0, "ATTR_VALUE_DRIVE_TYPE_DATA"},
        {1, "ATTR_VALUE_DRIVE_TYPE_SPARE"},
        {2, "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED"},
        {3, "ATTR_VALUE_DRIVE_TYPE_HBA_MODE"},
        {4, "ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING"},
        {5, "ATTR_VALUE_DRIVE_TYPE_DATA"},
        {6, "ATTR_VALUE_DRIVE_TYPE_SPARE"},
        {7, "ATTR_VALUE_DRIVE_TYPE_UNSUPPORTED_FOR_RAID"},
        {8, nullptr},
        {9, nullptr},
        {-1, nullptr},
    };
    for (const Case& c : cases) {
        PhysicalDrive drive("", 7, c.code, 0);
        EXPECT_EQ(drive.getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
        EXPECT_EQ(drive.getAttributeString("ATTR_NAME_DEVICE_NUMBER"), "7");
        EXPECT_EQ(drive.getAttributeString("ATTR_NAME_LUN_NUMBER"), "0");
        EXPECT_EQ(drive.hasAttribute("ATTR_NAME_DRIVE_TYPE"), c.driveType != nullptr) << c.code;
        // A missing attribute reads as the empty text, so this line alone could not tell missing
        // from empty. The hasAttribute check above does that.
        EXPECT_EQ(drive.getAttributeString("ATTR_NAME_DRIVE_TYPE"), c.driveType ? c.driveType : "") << c.code;
        EXPECT_EQ(drive.GetDriveType(), c.code);
    }
    // Device number and LUN are passed separately, and both come back unchanged.
    PhysicalDrive lun("", 3501, 7, 1);
    EXPECT_EQ(lun.getAttributeString("ATTR_NAME_DEVICE_NUMBER"), "3501");
    EXPECT_EQ(lun.getAttributeString("ATTR_NAME_LUN_NUMBER"), "1");
    EXPECT_EQ(lun.GetDeviceNumber(), 3501u);
    EXPECT_EQ(lun.GetLunNumber(), 1);
}

TEST(PhysicalDrive, LunDeviceNumbers) {
    // The number is drive * 1000 + 500 + LUN, so drive 3 with LUN 1 gives 3501. The largest 8-bit
    // LUN reaches 755 for drive 0, which stays below 1000 and so does not run into the next
    // drive's range.
    EXPECT_EQ(PhysicalDrive::MakeLunDeviceNumber(3, 0), 3500u);
    EXPECT_EQ(PhysicalDrive::MakeLunDeviceNumber(3, 1), 3501u);
    EXPECT_EQ(PhysicalDrive::MakeLunDeviceNumber(0, 255), 755u);
    // 500 is the number of drive 0 with LUN 0 and the lowest that counts as a LUN number. Plain
    // device numbers have to stay below it to be told apart.
    EXPECT_FALSE(PhysicalDrive::IsLunDeviceNumber(499));
    EXPECT_TRUE(PhysicalDrive::IsLunDeviceNumber(500));
    EXPECT_EQ(PhysicalDrive::LunDriveNumber(500), 0u);
    EXPECT_EQ(PhysicalDrive::LunDriveNumber(3501), 3u);
    // Round trip at the highest plain number: 499 and LUN 7 pack to 499507, and the thousands give
    // 499 back.
    EXPECT_EQ(PhysicalDrive::LunDriveNumber(PhysicalDrive::MakeLunDeviceNumber(499, 7)), 499u);
}

TEST(PhysicalDrive, KeysRunBelowTheOwningControllerEvenBelowACage) {
    DevicePtr root = newRoot();
    DevicePtr controller(new Schema::ArrayController("", 32, 128, "K"));
    root->AddDevice(controller);
    DevicePtr cage(new Cage(1, 2, "1I"));
    controller->AddDevice(cage);

    DevicePtr direct(new PhysicalDrive("", 5, 2, 0));
    controller->AddDevice(direct);
    DevicePtr caged(new PhysicalDrive("", 9, 0, 0));
    cage->AddDevice(caged);
    DevicePtr secondLun(new PhysicalDrive("", PhysicalDrive::MakeLunDeviceNumber(3, 1), 7, 1));
    cage->AddDevice(secondLun);

    EXPECT_EQ(direct->getAttributeString("ATTR_NAME_UNIQUE_ID"), "AC:K,PD:5.0");
    // The cage between drive and controller leaves no trace in the key, which is the controller's
    // key, the device number, a dot and the LUN.
    EXPECT_EQ(caged->UniqueId(), "AC:K,PD:9.0");
    // The LUN shows twice here, once packed into 3501 and once after the dot.
    EXPECT_EQ(secondLun->UniqueId(), "AC:K,PD:3501.1");
    // Without a controller above it the drive has an empty key, so keys should not be read before
    // the drive is attached.
    EXPECT_EQ(PhysicalDrive("", 5, 2, 0).UniqueId(), "") << "no controller above";
}

// A rediscovered drive takes the newer copy's attributes and keeps what it
// held until its reader reads it again: read, what nothing set again goes;
// not read (a failed read, a reenumeration cut short), it all stays.
TEST(PhysicalDrive, ARediscoveredDriveIsKnownByItsNumberAndKeepsWhatItHeldUntilItIsReadAgain) {
    DevicePtr root = newRoot();
    DevicePtr controller(new Schema::ArrayController("", 32, 128, "K"));
    root->AddDevice(controller);
    Common::shared_ptr<PhysicalDrive> existing(new PhysicalDrive("a", 7, 2, 0));
    controller->AddDevice(existing);
    existing->setAttribute(Core::Attribute("ATTR_NAME_FIRMWARE_VERSION", std::string("1.0")));
    existing->setAttribute(Core::Attribute("ATTR_NAME_SERIAL_NUMBER", std::string("S1")));

    // Only the device number matches here: the first argument, the type code and the LUN all
    // differ, and it is still the same drive. The next line changes nothing but the number and
    // gets another drive.
    EXPECT_TRUE(existing->IsSameDevice(*Common::shared_ptr<PhysicalDrive>(new PhysicalDrive("b", 7, 6, 3))));
    EXPECT_FALSE(existing->IsSameDevice(*Common::shared_ptr<PhysicalDrive>(new PhysicalDrive("a", 8, 2, 0))));
    // Same number but another class, so the number alone does not make a match.
    Port port(7);
    EXPECT_FALSE(existing->IsSameDevice(port));

    // The newer copy is dropped after the merge. The existing object stays in the tree and takes
    // over type code 1, both in its member and in the published attribute.
    EXPECT_FALSE(controller->AddDevice(DevicePtr(new PhysicalDrive("b", 7, 1, 0))));
    ASSERT_EQ(childrenOf(controller).size(), 1u);
    EXPECT_EQ(existing->GetDriveType(), 1);
    EXPECT_EQ(existing->getAttributeString("ATTR_NAME_DRIVE_TYPE"), "ATTR_VALUE_DRIVE_TYPE_SPARE");
    // Only the old drive had this attribute. It is still there because nothing has yet ended a
    // read of the drive.
    EXPECT_EQ(existing->getAttributeString("ATTR_NAME_FIRMWARE_VERSION"), "1.0");
    EXPECT_EQ(existing->getAttributeString("ATTR_NAME_UNIQUE_ID"), "AC:K,PD:7.0");

    // Read again: what the read set stays, what nothing set again goes.
    existing->setAttribute(Core::Attribute("ATTR_NAME_SERIAL_NUMBER", std::string("S2")));
    // Ends the read. The firmware version was not set since the merge and goes. The serial number
    // was set to "S2" just before, and the drive type came with the newer copy, so both stay.
    existing->DropFormerAttributes();
    EXPECT_FALSE(existing->hasAttribute("ATTR_NAME_FIRMWARE_VERSION"));
    EXPECT_EQ(existing->getAttributeString("ATTR_NAME_SERIAL_NUMBER"), "S2");
    EXPECT_EQ(existing->getAttributeString("ATTR_NAME_DRIVE_TYPE"), "ATTR_VALUE_DRIVE_TYPE_SPARE");
    EXPECT_EQ(existing->getAttributeString("ATTR_NAME_UNIQUE_ID"), "AC:K,PD:7.0");

    // Rediscovered, then not read: it keeps it all, and a later read's end
    // drops nothing of it.
    EXPECT_FALSE(controller->AddDevice(DevicePtr(new PhysicalDrive("b", 7, 1, 0))));
    // The order matters: after this call the attributes no longer count as former, so the drop
    // that follows finds nothing to remove. With the two calls swapped, the serial number would go
    // as the firmware version did above.
    existing->KeepFormerAttributes();
    existing->DropFormerAttributes();
    EXPECT_EQ(existing->getAttributeString("ATTR_NAME_SERIAL_NUMBER"), "S2");

    // A device of another class changes no member.
    existing->Update(DevicePtr(new Port(1)));
    EXPECT_EQ(existing->GetDriveType(), 1);
}

// An identify-physical-drive reply with the fields the decoders read.
ReplyBuffer identify(std::uint8_t deviceType, std::uint32_t rotation, std::uint16_t blockSize, bool hardDiskBit,
                     bool solidStateBit, std::uint32_t smrFlags = 0) {
    // Large enough for the highest field written below, the four bytes at offset 1932.
    ReplyBuffer reply(3072);
    reply.word(2, blockSize).dword(116, rotation).byte(120, deviceType).dword(1932, smrFlags);
    // A cleared flag is written as every other bit of its byte set, 0xFE here and 0xDF below. A
    // decoder that tested a wrong bit or the whole byte would then give a wrong answer.
    reply.byte(103, hardDiskBit ? 0x01 : 0xFE);
    reply.byte(1222, solidStateBit ? 0x20 : 0xDF);
    return reply;
}

TEST(PhysicalDrive, InterfaceMediaAndProtocolFromTheIdentifyReply) {
    struct Case {
        ReplyBuffer reply;
        const char* interface;
        const char* media;
        const char* protocol;
    };
    // Device type 1 is SATA, 2 is SAS and 9 is NVMe. Rotation 1 or the solid-state bit means SSD,
    // a higher rotation or the hard-disk bit means HDD, and with none of these the medium is
    // unknown. A block size of 4096 adds "_4K". So type 1 with rotation 15000 and 4096-byte blocks
    // gives "SATA_4K", where HDD needs no ending of its own. The other types get no medium or
    // protocol: type 6 stays "OTHER" even with rotation 1 and the hard-disk bit set.
    const std::vector<Case> cases = {
        {identify(2, 1, 4096, false, false), "SAS_SSD_4K", "SSD", "SAS"},
        {identify(2, 0, 512, false, false), "SAS_UNKNOWN", "OTHER", "SAS"},
        {identify(2, 0, 512, true, false), "SAS", "HDD", "SAS"},
        {identify(2, 7200, 512, false, false), "SAS", "HDD", "SAS"},
        {identify(1, 0, 512, false, true), "SATA_SSD", "SSD", "SATA"},
        {identify(1, 15000, 4096, false, false), "SATA_4K", "HDD", "SATA"},
        {identify(1, 0, 4096, false, false), "SATA_UNKNOWN_4K", "OTHER", "SATA"},
        {identify(9, 1, 512, false, false), "NVME_SSD", "SSD", "NVME"},
        {identify(9, 0, 512, false, false), "NVME_UNKNOWN", "OTHER", "NVME"},
        {identify(9, 5400, 512, false, false), "NVME_HDD", "HDD", "NVME"},
        {identify(255, 1, 512, false, false), "PHY_NOT_CONNECTED", "OTHER", "OTHER"},
        {identify(10, 1, 512, false, false), "UNKNOWN", "OTHER", "OTHER"},
        {identify(6, 1, 4096, true, false), "SEP_4K", "OTHER", "OTHER"},
        {identify(5, 0, 512, false, false), "EXPANDER", "OTHER", "OTHER"},
        {identify(7, 0, 512, false, false), "CONTROLLER", "OTHER", "OTHER"},
        {identify(8, 0, 512, false, false), "SMP", "OTHER", "OTHER"},
        {identify(0, 0, 512, false, false), "UNKNOWN", "OTHER", "OTHER"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PhysicalDrive::InterfaceTypeValue(c.reply.bytes()),
                  std::string("ATTR_VALUE_INTERFACE_") + c.interface);
        EXPECT_EQ(PhysicalDrive::MediaTypeValue(c.reply.bytes()), std::string("ATTR_VALUE_MEDIA_TYPE_") + c.media)
            << c.interface;
        EXPECT_EQ(PhysicalDrive::ProtocolValue(c.reply.bytes()), std::string("ATTR_VALUE_PROTOCOL_") + c.protocol)
            << c.interface;
    }
    // A reply cut before the solid-state flags still decodes what it holds.
    ReplyBuffer sas = identify(2, 0, 512, true, true);
    // Both flags are set in this reply. The first 200 bytes include the hard-disk bit at 103 but
    // not the solid-state bit at 1222, so the cut reply reads as a hard disk. The full reply below
    // reads as an SSD, since the solid-state bit outranks the other.
    EXPECT_EQ(PhysicalDrive::InterfaceTypeValue(sas.bytes().first(200)), "ATTR_VALUE_INTERFACE_SAS");
    EXPECT_EQ(PhysicalDrive::InterfaceTypeValue(sas.bytes()), "ATTR_VALUE_INTERFACE_SAS_SSD");
    // An empty reply gives the unknown value, so callers need not check the length first.
    EXPECT_EQ(PhysicalDrive::InterfaceTypeValue({}), "ATTR_VALUE_INTERFACE_UNKNOWN");
}

TEST(PhysicalDrive, ShingledRecordingFirstMatchWins) {
    struct Case {
        std::uint32_t flags;
        const char* support;
    };
    // Bits 11 and 12 each win over bit 13 when set together with it. The last row sets all bits
    // except these three and must still give "NONE", so no other bit may have an effect.
    for (const Case& c : std::vector<Case>{{0, "NONE"},
                                           {1u << 11, "HA"},
                                           {1u << 12, "HM"},
                                           {1u << 13, "DM"},
                                           {(1u << 11) | (1u << 13), "HA"},
                                           {(1u << 12) | (1u << 13), "HM"},
                                           {~((1u << 11) | (1u << 12) | (1u << 13)), "NONE"}})
        EXPECT_EQ(PhysicalDrive::SMRSupportValue(identify(2, 0, 512, false, false, c.flags).bytes()),
                  std::string("ATTR_VALUE_SHINGLED_MAGNETIC_RECORDING_SUPPORT_") + c.support)
            << c.flags;
}

TEST(PhysicalDrive, LinkRatesNameSasSpeedsOrPcieGenerations) {
    struct Case {
        std::uint8_t rate;
        const char* sas;
        const char* nvme;
    };
    // The flag picks how a code is read: 10 is "6_0_GBPS" for a SAS drive and "PCIE_GEN3" for an
    // NVMe one. Codes 1 to 3 are states known to the SAS reading alone.
    const std::vector<Case> cases = {
        {0, "UNKNOWN", "UNKNOWN"},           {1, "PHY_DISABLED", "UNKNOWN"}, {2, "NEGOTIATION_FAILED", "UNKNOWN"},
        {3, "SATA_SPIN_UP_HOLD", "UNKNOWN"}, {4, "UNKNOWN", "UNKNOWN"},      {7, "UNKNOWN", "UNKNOWN"},
        {8, "1_5_GBPS", "PCIE_GEN1"},        {9, "3_0_GBPS", "PCIE_GEN2"},   {10, "6_0_GBPS", "PCIE_GEN3"},
        {11, "12_0_GBPS", "PCIE_GEN4"},      {12, "22_5_GBPS", "PCIE_GEN5"}, {13, "UNKNOWN", "UNKNOWN"},
        {255, "UNKNOWN", "UNKNOWN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PhysicalDrive::MaximumLinkRateValue(c.rate, false),
                  std::string("ATTR_VALUE_MAXIMUM_LINK_RATE_") + c.sas);
        EXPECT_EQ(PhysicalDrive::MaximumLinkRateValue(c.rate, true),
                  std::string("ATTR_VALUE_MAXIMUM_LINK_RATE_") + c.nvme);
        // The negotiated rates use the same endings as the maximum rate and differ in the prefix.
        EXPECT_EQ(PhysicalDrive::NegotiatedLinkRateValue(c.rate, false),
                  std::string("ATTR_VALUE_NEGOTIATED_LINK_RATE_") + c.sas);
        EXPECT_EQ(PhysicalDrive::NegotiatedPhysicalLinkRateValue(c.rate, true),
                  std::string("ATTR_VALUE_NEGOTIATED_PHYSICAL_LINK_RATE_") + c.nvme);
    }
}

TEST(PhysicalDrive, BaseInterfaceAndLastFailureReasons) {
    // Works from the device type alone, so type 9 gives the hard-disk name, while the full decoder
    // above can tell "NVME_SSD" by the rotation.
    EXPECT_EQ(PhysicalDrive::BaseInterfaceValue(9), "ATTR_VALUE_INTERFACE_NVME_HDD");
    EXPECT_EQ(PhysicalDrive::BaseInterfaceValue(3), "ATTR_VALUE_INTERFACE_UNKNOWN");
    EXPECT_EQ(PhysicalDrive::BaseInterfaceValue(254), "ATTR_VALUE_INTERFACE_UNKNOWN");

    struct Case {
        std::uint8_t code;
        const char* reason;
    };
    // Most rows sit at the edges of the runs of named codes: 43 has a name and 44 has none, 127
    // has none and 128 starts the next run. An entry shifted by one in the table would show up
    // here.
    const std::vector<Case> cases = {
        {0, "NO_FAILURE"},           {7, "TIMEOUT"},
        {43, "WRITE_RETRIES_FAILED"}, {44, "UNKNOWN"},
        {47, "UNKNOWN"},             {48, "INVALID_TARGET_TSH"},
        {56, "PHY_RESET_FAILED"},    {57, "UNKNOWN"},
        {64, "ONLY_ONE_CTLR_CAN_SEE_DRIVE"}, {66, "UNEXPECTED_REPLACEMENT"},
        {67, "UNKNOWN"},             {76, "PD_SED_QUAL_FAILED"},
        {77, "PD_SED_CMD_FAILED"},   {78, "UNKNOWN"},
        {82, "PD_SED_LOCKOUT"},      {83, "UNKNOWN"},
        {127, "UNKNOWN"},            {128, "OFFLINE_ERASE"},
        {131, "OFFLINE_ERASE_COMPLETE"}, {132, "UNKNOWN"},
        {200, "UNKNOWN"},
    };
    // The code is printed as an int, since a uint8_t would be streamed as a character.
    for (const Case& c : cases)
        EXPECT_EQ(PhysicalDrive::LastFailureReasonValue(c.code),
                  std::string("ATTR_VALUE_LAST_FAILURE_REASON_") + c.reason)
            << int(c.code);
}

}  // namespace
