/*
 * Checks a drive whose key is a CRC over two address texts, the first used for SCSI, ATA and CSMI
 * commands and the second for NVMe commands. The texts are built from pairs of field index and
 * value, and two of them are shared by most tests. A drive built twice from the same addresses
 * therefore has the same key, which is what lets an adapter merge a rediscovered drive into the
 * one it holds.
 */
#include "varn/schema/non_vorel_physical_drive.h"

#include <gtest/gtest.h>

#include <string>

#include "address_text.h"
#include "frame_test_devices.h"
#include "varn/commands/bmic_device.h"

namespace {

using namespace FrameTest;
using SchemaTest::addressText;

// A drive behind a CSMI adapter and an adapter of another kind.
const std::string csmiDrive = addressText({{3, "PCI\\VEN_1D5A&DEV_0417\\5&2C1B&0&0"},
                                           {4, "\\\\?\\pci#ven_1d5a&dev_0417#5&2c1b#{2accfe60}"},
                                           {19, "3"},
                                           {20, "3"},
                                           {21, "CSMI:2:5000C50011223344"}});
// Differs from csmiDrive in fields 3, 4 and 20 and sets neither 19 nor 21, so a mix-up of the two
// addresses shows in the key and in the getters.
const std::string nvmeAdapter = addressText(
    {{3, "PCI\\VEN_1D5B&DEV_0A10\\4&77&0&0"}, {4, "\\\\?\\pci#ven_1d5b&dev_0a10#4&77"}, {20, "9"}});

TEST(NonVorelPhysicalDrive, TheKeyIsTheCrcOfBothAddressesInAZeroFilledBuffer) {
    // Worked out apart from the library: zlib's CRC-32 of the two 28-field
    // texts run together, zero-padded to 1024 bytes.
    struct Case {
        // References to the strings above, which outlive the table, so no address is copied.
        const std::string& address;
        const std::string& nvmeAddress;
        const char* key;
    } cases[] = {
        {csmiDrive, csmiDrive, "NONXVPD:1276599767"},
        {csmiDrive, nvmeAdapter, "NONXVPD:1692949819"},
        {nvmeAdapter, csmiDrive, "NONXVPD:800439303"},
    };
    // The last two rows pass the same two addresses in opposite order and expect different keys:
    // the position of an address counts, not just its text.
    for (const Case& c : cases) {
        Schema::NonVorelPhysicalDrive drive(c.address, c.nvmeAddress);
        EXPECT_EQ(drive.UniqueId(), c.key);
        EXPECT_EQ(Schema::NonVorelPhysicalDrive(c.address, c.nvmeAddress).UniqueId(), c.key) << "built again";
        EXPECT_EQ(drive.getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE");
    }
}

TEST(NonVorelPhysicalDrive, SCSIATAAndCSMICommandsGoToTheDriveAndNVMeCommandsToTheSecondAddress) {
    Schema::NonVorelPhysicalDrive drive(csmiDrive, nvmeAdapter);
    EXPECT_EQ(drive.scsiAddress(), csmiDrive);
    EXPECT_EQ(drive.ataAddress(), csmiDrive);
    EXPECT_EQ(drive.csmiAddress(), csmiDrive);
    EXPECT_EQ(drive.nvmeAddress(), nvmeAdapter);
    // Asked through the base class, so the casts test what the object implements at run time, as
    // code holding a plain device would.
    Core::Device& device = drive;
    EXPECT_NE(dynamic_cast<SCSIDevice*>(&device), nullptr);
    EXPECT_NE(dynamic_cast<NVMEDevice*>(&device), nullptr);
    EXPECT_EQ(dynamic_cast<BMICDevice*>(&device), nullptr) << "no controller-command access";
}

TEST(NonVorelPhysicalDrive, AnAddressWithFewerFieldsGivesTheSameKeyAsItsFullForm) {
    std::string shortForm = addressText({{3, "PCI\\VEN_1D5B&DEV_0A10\\4&77&0&0"},
                                         {4, "\\\\?\\pci#ven_1d5b&dev_0a10#4&77"},
                                         {20, "9"}},
                                        21);
    // The short text asks for 21 fields where the full one has 28. Equal keys mean that the fields
    // left out add nothing that the full form does not also have.
    Schema::NonVorelPhysicalDrive full(csmiDrive, nvmeAdapter);
    Schema::NonVorelPhysicalDrive shortened(csmiDrive, shortForm);
    EXPECT_EQ(shortened.UniqueId(), full.UniqueId());
    EXPECT_TRUE(shortened.IsSameDevice(full));
}

TEST(NonVorelPhysicalDrive, OnlyTheFirst1023BytesOfTheAddressesCount) {
    // With 1100 letters ahead of it, the differing last letter lies beyond byte 1023 and never
    // reaches the CRC. The two drives then count as the same device although their addresses
    // differ.
    std::string longPath(1100, 'p');
    std::string first = addressText({{4, longPath + "A"}});
    std::string second = addressText({{4, longPath + "B"}});
    Schema::NonVorelPhysicalDrive a(first, first);
    Schema::NonVorelPhysicalDrive b(second, second);
    EXPECT_EQ(a.UniqueId(), b.UniqueId());
    EXPECT_TRUE(a.IsSameDevice(b));

    // The counterpart: here the texts differ within the first 1023 bytes, so the keys differ.
    std::string shorter = addressText({{4, "p"}});
    EXPECT_FALSE(Schema::NonVorelPhysicalDrive(shorter, shorter).IsSameDevice(a));
}

TEST(NonVorelPhysicalDrive, BelowAnAdapterTheKeyStandsAloneAndARediscoveryBringsOnlyTheNewAttributes) {
    DevicePtr root = newRoot();
    DevicePtr adapter(new Adapter("H"));
    ASSERT_TRUE(root->AddDevice(adapter));
    DevicePtr drive(new Schema::NonVorelPhysicalDrive(csmiDrive, csmiDrive));
    drive->setAttribute(Core::Attribute("ATTR_NAME_SMART_TRIP", std::string("1")));
    ASSERT_TRUE(adapter->AddDevice(drive));
    // Equal to the key of the unattached drive in the first test, with no adapter part before it.
    EXPECT_EQ(drive->getAttributeString("ATTR_NAME_UNIQUE_ID"), "NONXVPD:1276599767");

    DevicePtr again(new Schema::NonVorelPhysicalDrive(csmiDrive, csmiDrive));
    again->setAttribute(Core::Attribute("ATTR_NAME_FIRMWARE_REVISION", std::string("K3C1")));
    // False means that no child was added: the attributes went into the drive already there.
    EXPECT_FALSE(adapter->AddDevice(again));

    ASSERT_EQ(childrenOf(adapter).size(), 1u);
    EXPECT_EQ(childrenOf(adapter)[0].get(), drive.get());
    // The newer copy did not carry this attribute, so the merge removed it. Whatever should
    // outlast a rediscovery of this drive has to be set again on the new copy.
    EXPECT_FALSE(drive->hasAttribute("ATTR_NAME_SMART_TRIP"));
    EXPECT_EQ(drive->getAttributeString("ATTR_NAME_FIRMWARE_REVISION"), "K3C1");
    EXPECT_EQ(drive->getAttributeString("ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_NON_VOREL_PHYSICAL_DRIVE");
    EXPECT_EQ(drive->getAttributeString("ATTR_NAME_UNIQUE_ID"), "NONXVPD:1276599767");

    DevicePtr copy = drive->Clone();
    EXPECT_EQ(copy->UniqueId(), "NONXVPD:1276599767");
    // A cast to a reference throws on a wrong class, so this line also checks the type of the
    // copy.
    EXPECT_EQ(dynamic_cast<Schema::NonVorelPhysicalDrive&>(*copy).scsiAddress(), csmiDrive);
    EXPECT_FALSE(copy->HasParent());
    // The adapter is given the drive's key as its text, but a device of another class does not
    // match.
    EXPECT_FALSE(drive->IsSameDevice(*DevicePtr(new Adapter("NONXVPD:1276599767"))));
}

}  // namespace
