/*
 * Exercises the text form of a device address: 28 strings joined with CR LF, where a field is
 * known by its position alone. The tests build a field array, join it, then read it back with the
 * splitter or with readers that pull one number, code or identifier out of the joined text.
 * Malformed, short and foreign values go in beside good ones, to pin what each reader falls back
 * to. The last tests cover number parsing, platform detection from registry keys, which needs a
 * simulated machine, and the protocol names.
 */
#include "varn/sysmod/device_address.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/simulated_machine.h"
#include "platform/storage_io.h"
#include "sim/machine.h"

namespace {

using namespace Interface::SysMod;

// Builds a joined address from just the fields a case cares about. Fields not listed stay empty,
// and the order of the pairs does not matter because each carries its own index.
std::string address(std::initializer_list<std::pair<std::size_t, std::string>> set) {
    DeviceAddressFields fields;
    for (const auto& [index, text] : set) fields[index] = text;
    return JoinDeviceAddress(fields);
}

TEST(DeviceAddress, JoinAndSplit) {
    DeviceAddressFields empty;
    std::string joined = JoinDeviceAddress(empty);
    // 28 empty fields still need the 27 separators between them, at two characters each: 27 * 2 =
    // 54.
    EXPECT_EQ(joined.size(), 54u);
    DeviceAddressFields fields;
    // Filled beforehand so that a field the splitter fails to overwrite shows up as "x".
    fields.fill("x");
    SplitDeviceAddress(joined, fields);
    for (const auto& f : fields) EXPECT_EQ(f, "");

    SplitDeviceAddress("a\r\nb", fields);
    EXPECT_EQ(fields[0], "a");
    EXPECT_EQ(fields[1], "b");
    for (std::size_t i = 2; i < 28; ++i) EXPECT_EQ(fields[i], "") << i;
    // Joining a split text gives the full 28-field form.
    std::string normal = "a\r\nb";
    // The text already holds one separator, so 26 more make the 27 of the full form.
    for (int i = 0; i < 26; ++i) normal += "\r\n";
    EXPECT_EQ(JoinDeviceAddress(fields), normal);

    // Fields 0 and 1 still hold "a" and "b" here, so an empty text has to clear old contents too.
    SplitDeviceAddress("", fields);
    for (const auto& f : fields) EXPECT_EQ(f, "");

    DeviceAddressFields full;
    for (std::size_t i = 0; i < 28; ++i) full[i] = "f" + std::to_string(i);
    SplitDeviceAddress(JoinDeviceAddress(full), fields);
    EXPECT_EQ(fields, full);
}

TEST(DeviceAddress, MoreThan28PiecesDropTheRest) {
    std::string text;
    // Makes pieces "0" to "29". Pieces 28 and 29 have no field, and field 27 must hold "27" alone
    // rather than the rest of the text.
    for (int i = 0; i < 30; ++i) text += (i ? "\r\n" : "") + std::to_string(i);
    DeviceAddressFields fields;
    SplitDeviceAddress(text, fields);
    EXPECT_EQ(fields[0], "0");
    EXPECT_EQ(fields[27], "27");
}

TEST(DeviceAddress, DeviceTextsWithLineBreaksDoNotMoveFields) {
    DeviceAddressFields fields;
    // A raw CR LF inside a value would read as a separator and push each later field up by one.
    // Joining turns each such character into one blank, so CR LF becomes two and the length stays
    // the same.
    fields[FieldSerialNumber] = "PDNLH0\r\nBRH";  // as a device might report it
    fields[FieldDescription] = "line\rbreak\n";
    fields[FieldProduct] = "ZT\t480\x1b\x7fSSD";
    fields[FieldBaseId] = "PCI\\VEN_1D5A";
    fields[FieldProtocolAddress] = "CISS:0000000000000000";
    std::string joined = JoinDeviceAddress(fields);
    DeviceAddressFields back;
    SplitDeviceAddress(joined, back);
    EXPECT_EQ(back[FieldSerialNumber], "PDNLH0  BRH");
    EXPECT_EQ(back[FieldDescription], "line break ");
    EXPECT_EQ(back[FieldProduct], "ZT 480  SSD") << "other control characters become blanks too";
    EXPECT_EQ(back[FieldBaseId], "PCI\\VEN_1D5A");
    EXPECT_EQ(back[FieldProtocolAddress], "CISS:0000000000000000");
    EXPECT_EQ(GetBaseId(joined), "PCI\\VEN_1D5A");
}

TEST(DeviceAddress, FieldReaders) {
    // Parsing skips the leading blank and stops at the first non-digit. In the next case -1 is cut
    // to 16 bits, which gives 65535.
    EXPECT_EQ(GetDeviceNumber(address({{FieldDeviceNumber, " 42x"}})), 42);
    EXPECT_EQ(GetDeviceNumber(address({{FieldDeviceNumber, "-1"}})), 65535);
    EXPECT_EQ(GetDeviceNumber(address({})), 0);

    // An empty kind gives the same code as ARRAY_CONTROLLER, so 8 does not prove that the field
    // was filled.
    const std::pair<const char*, std::uint8_t> kinds[] = {
        {"PHYSICAL_DRIVE", 0}, {"TAPE_DRIVE", 1}, {"EXPANDER", 5}, {"SEP", 6}, {"ARRAY_CONTROLLER", 8}, {"", 8}};
    for (const auto& [text, code] : kinds) EXPECT_EQ(GetDeviceKind(address({{FieldDeviceKind, text}})), code) << text;

    // The device kind decides how the same address is read: for the logical device the number is
    // the third byte, C3h = 195, while the physical drive gives 1. An address that is too short or
    // of another protocol gives 0.
    std::string lun = "CISS:0000C34100000000";
    EXPECT_EQ(GetCISSDeviceNumber(address({{FieldProtocolAddress, lun}, {FieldDeviceKind, "PHYSICAL_DRIVE"}})), 1);
    EXPECT_EQ(GetCISSDeviceNumber(address({{FieldProtocolAddress, lun}, {FieldDeviceKind, "LOCAL_LOGICAL_DEVICE"}})),
              195);
    EXPECT_EQ(GetCISSDeviceNumber(address({{FieldProtocolAddress, "CISS:0000c3"}, {FieldDeviceKind, "SEP"}})), 0);
    EXPECT_EQ(GetCISSDeviceNumber(address({{FieldProtocolAddress, "CSMI:7:5000C50012345678"}})), 0);

    // In a CSMI address the phy number stands between the colons and the SAS address after the
    // second one. The device and its parent carry different values, so a reader that takes the
    // wrong field is caught.
    std::string csmi = address({{FieldProtocolAddress, "CSMI:7:5000C50012345678"},
                                {FieldParentProtocolAddress, "CSMI:12:500143801234ABCD"}});
    EXPECT_EQ(GetCSMIPhyIdentifier(csmi), 7);
    EXPECT_EQ(GetParentCSMIPhyIdentifier(csmi), 12);
    EXPECT_EQ(GetParentCSMISASAddress(csmi), "500143801234ABCD");
    EXPECT_EQ(GetProtocolAddressValue(csmi), "5000C50012345678");
    EXPECT_EQ(GetCSMIPhyIdentifier(address({{FieldProtocolAddress, "CSMI:7"}})), 0);
    EXPECT_EQ(GetCSMIPhyIdentifier(address({{FieldProtocolAddress, "CISS:0700000000000000"}})), 0);
    EXPECT_EQ(GetParentCSMISASAddress(address({{FieldParentProtocolAddress, "CISS:00"}})), "");

    std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    GetProtocolAddressBytes(csmi, bytes);
    EXPECT_EQ(bytes[0], 0x50);
    EXPECT_EQ(bytes[7], 0x78);
    // Starts with known values because an address without digits must leave the caller's buffer as
    // it was, and a short one may change just the bytes it has digits for.
    std::uint8_t kept[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(GetProtocolAddressValue(address({{FieldProtocolAddress, "CISS:"}})), "");
    GetProtocolAddressBytes(address({{FieldProtocolAddress, "CISS:"}}), kept);
    EXPECT_EQ(kept[0], 1);
    GetProtocolAddressBytes(address({{FieldProtocolAddress, "CISS:abC"}}), kept);  // odd last digit ignored
    EXPECT_EQ(kept[0], 0xAB);
    EXPECT_EQ(kept[1], 2);
    EXPECT_EQ(GetProtocolAddressValue(address({{FieldProtocolAddress, "BMIC:3"}})), "");

    std::uint8_t small[2] = {9, 9};
    // The text holds five bytes but the buffer two: writing stops at the given size, and the
    // result counts bytes written, not bytes present.
    EXPECT_EQ(hexTextToBytes("0102030405", small, sizeof small), 2u);
    EXPECT_EQ(small[1], 2);

    // The slot differs here and is ignored. The next case shows that an equal base id is not
    // enough when the protocol addresses differ.
    EXPECT_TRUE(IsSameDevice(address({{FieldBaseId, "X"}, {FieldProtocolAddress, "BMIC:1"}, {FieldSlot, "S:1"}}),
                             address({{FieldBaseId, "X"}, {FieldProtocolAddress, "BMIC:1"}})));
    EXPECT_FALSE(IsSameDevice(address({{FieldBaseId, "X"}, {FieldProtocolAddress, "BMIC:1"}}),
                              address({{FieldBaseId, "X"}, {FieldProtocolAddress, "BMIC:2"}})));

    // The kind alone does not make an expander: protocols 3 and 0 are refused for the same kind
    // text.
    EXPECT_TRUE(Command::IsExpander(address({{FieldDeviceKind, "EXPANDER"}, {FieldProtocol, "2"}})));
    EXPECT_FALSE(Command::IsExpander(address({{FieldDeviceKind, "EXPANDER"}, {FieldProtocol, "3"}})));
    EXPECT_FALSE(Command::IsExpander(address({{FieldDeviceKind, "EXPANDER"}, {FieldProtocol, "0"}})));
    EXPECT_FALSE(Command::IsExpander(address({{FieldDeviceKind, "SEP"}, {FieldProtocol, "4"}})));
}

TEST(DeviceAddress, StringToInt) {
    EXPECT_EQ(Common::stringToInt("  -12abc"), -12);
    EXPECT_EQ(Common::stringToInt("+"), 0);
    EXPECT_EQ(Common::stringToInt(""), 0);
    EXPECT_EQ(Common::stringToInt("+7"), 7);
    EXPECT_EQ(Common::stringToInt("4294967297"), 1);  // wraps at 32 bits
}

TEST(DeviceAddress, CellPlatformFromTheRegistry) {
    // One matching key among several is enough, and "cell_3" matches in lower case, while "CEL" is
    // too short to match.
    struct Case {
        const char* scenario;
        bool cell;
    } cases[] = {
        {R"({})", false},
        {R"({"registry": {"HKLM\\HARDWARE\\ACPI\\DSDT\\ZJ\\BLADE1": {}}})", false},
        {R"({"registry": {"HKLM\\HARDWARE\\ACPI\\DSDT\\ZJ\\BLADE1": {}, "HKLM\\HARDWARE\\ACPI\\DSDT\\ZJ\\cell_3": {}}})",
         true},
        {R"({"registry": {"HKLM\\HARDWARE\\ACPI\\DSDT\\ZJ\\CEL": {}}})", false},
    };
    for (const Case& c : cases) {
        std::string error;
        auto m = sim::Machine::fromJson(c.scenario, error);
        ASSERT_TRUE(m) << error;
        platform::useSimulatedMachine(m);
        EXPECT_EQ(IsCellPlatform(), c.cell) << c.scenario;
    }
    // Puts the platform back so that the last case's machine does not stay in force for later
    // tests.
    platform::resetStorageIo();
}

TEST(DeviceAddress, ProtocolNames) {
    const char* names[] = {"CISS", "CISS_PQI", "SIS", "CSMI", "CSMI_PQI", "SCSI", "Unknown", "ESXnZJSA", "ESXnPQI",
                           "Unknown"};
    // Number 6 gives "Unknown" although 7 and 8 have names, so a gap in the numbering must not end
    // the lookup.
    for (std::uint16_t p = 0; p < 10; ++p) EXPECT_STREQ(ProtocolName(p), names[p]);
}

}  // namespace
