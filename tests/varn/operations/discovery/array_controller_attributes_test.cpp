/*
 * Checks which attributes Operations::publishControllerAttributes sets on a controller from three
 * inputs: the adapter's address fields, the controller name and the slot reported by the
 * controller. Each test starts from the address that adapter builds, changes the fields of
 * interest and passes the result to check with a map of expected values. Every call to check
 * publishes on a controller of its own, so no case depends on an earlier one. Attributes that a
 * map does not mention are not compared.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "discovery_test_devices.h"
#include "varn/operations/discovery/discover_array_controller.h"

namespace {

using namespace DiscoveryTest;
using namespace Interface::SysMod;
using Operations::ReportedSlot;

// The name steers the result as well as being published: this one has the marketing name Vorel
// R4210, kP8400 changes the slot, and kMapOnly falls back to the adapter's description.
const std::string kR4210 = "ATTR_VALUE_CONTROLLER_NAME_R4210";  // Porvath family
const std::string kP8400 = "ATTR_VALUE_CONTROLLER_NAME_P8400";  // Lodrix family
const std::string kMapOnly = "ATTR_VALUE_CONTROLLER_NAME_ZIZ_M001";

// A controller address with the fields the attributes come from.
DeviceAddressFields adapter(const std::string& location, const std::string& pciLocation = "0000030000") {
    DeviceAddressFields fields;
    // Eight hex digits with the vendor in the upper half. The id is published as this text and as
    // a decimal number, so 1D5A0A10 also appears as 492440080.
    fields[FieldPciId] = "1D5A0A10";
    fields[FieldPciSubsystemId] = "1D5A0010";
    fields[FieldSlot] = location;
    fields[FieldDriverFile] = "ZJCISSS3.sys";
    fields[FieldDriverVersion] = "106.280.0.1024";
    fields[FieldRuvaloSupport] = "NO";
    // Ten hex digits: four for the domain, then two each for bus, device and function. The default
    // 0000030000 is therefore domain 0, bus 3, device 0, function 0.
    fields[FieldPciLocation] = pciLocation;
    fields[FieldDescription] = "Kavel Array R4210 controller";
    return fields;
}

// Expected values; "-" means the attribute must be absent.
using Expected = std::map<std::string, std::string>;

void check(const char* what, const DeviceAddressFields& fields, const std::string& name, const ReportedSlot& slot,
           const Expected& expected) {
    // A new controller for each call, so that an attribute expected to be absent cannot be left
    // over from another case.
    DevicePtr controller(new TestController("1"));
    Operations::publishControllerAttributes(*controller, fields, name, slot);
    for (const auto& [attribute, value] : expected) {
        // Only the bare dash stands for absence; the -1 expected for unknown cell parts is
        // compared as an ordinary value.
        if (value == "-")
            EXPECT_FALSE(controller->hasAttribute(attribute)) << what << ": " << attribute;
        else
            EXPECT_EQ(controller->getAttributeString(attribute), value) << what << ": " << attribute;
    }
}

// With an S location or an unknown one, the reported number wins unless it is the unknown value of
// its form, 255 short or 65535 long; so 255 counts as a real slot in the long form. Blade, cell
// and mezzanine locations override the report: T:5:3 gives slot 3 although 9 was reported. An
// empty cell part leaves its attribute out, while the word UNKNOWN becomes -1.
TEST(ArrayControllerAttributes, TheSlotRule) {
    struct Case {
        const char* what;
        std::string location;
        // The number as text and whether it came in the long form; empty braces stand for a
        // controller that reported nothing.
        ReportedSlot slot;
        std::string name;
        Expected expected;
    } cases[] = {
        {"short form 7", "S:4", {"7", false}, kR4210, {{"ATTR_NAME_SLOT", "7"}}},
        {"short form unknown", "S:4", {"255", false}, kR4210, {{"ATTR_NAME_SLOT", "4"}}},
        {"long form unknown", "S:4", {"65535", true}, kR4210, {{"ATTR_NAME_SLOT", "4"}}},
        {"long form 255", "S:4", {"255", true}, kR4210, {{"ATTR_NAME_SLOT", "255"}}},
        // No identify reply was read: the location's slot.
        {"a failed controller", "S:3", {}, kR4210, {{"ATTR_NAME_SLOT", "3"}}},
        {"a blade", "T:5:3", {"9", false}, kR4210, {{"ATTR_NAME_SLOT", "3"}, {"ATTR_NAME_BLADE_SLOT", "5"}}},
        {"an unknown location", "UNKNOWN", {"7", false}, kR4210,
         {{"ATTR_NAME_SLOT", "7"}, {"ATTR_NAME_BLADE_SLOT", "-"}}},
        {"an unknown location, failed", "UNKNOWN", {}, kR4210, {{"ATTR_NAME_SLOT", "UNKNOWN"}}},
        {"a cell location", "C:1::3:4:5:06", {"7", false}, kR4210,
         {{"ATTR_NAME_SLOT", "06"}, {"ATTR_NAME_CABINET", "1"}, {"ATTR_NAME_CELL", "-"}, {"ATTR_NAME_IO_CABINET", "3"},
          {"ATTR_NAME_IO_BAY", "4"}, {"ATTR_NAME_IO_CHASSIS", "5"}}},
        {"a cell location with unknown parts", "C:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN:UNKNOWN", {"7", false},
         kR4210, {{"ATTR_NAME_SLOT", "-1"}, {"ATTR_NAME_CABINET", "-1"}, {"ATTR_NAME_IO_CHASSIS", "-1"}}},
        {"a mezzanine location", "M:1:2:3:4:mz", {"7", false}, kR4210,
         {{"ATTR_NAME_SLOT", "2"}, {"ATTR_NAME_ROOT_PORT", "1"}, {"ATTR_NAME_CABINET", "3"}, {"ATTR_NAME_BLADE", "4"},
          {"ATTR_NAME_MEZZ_INFO", "mz"}}},
        {"the Lodrix family", "S:4", {"7", false}, kP8400, {{"ATTR_NAME_SLOT", "0b"}}},
    };
    for (const Case& c : cases) check(c.what, adapter(c.location), c.name, c.slot, c.expected);
}

TEST(ArrayControllerAttributes, DriverPciIdsAndNames) {
    DeviceAddressFields fields = adapter("S:4", "0001020304");
    check("every attribute", fields, kR4210, {"255", false},
          {{"ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER"},
           {"ATTR_NAME_DRIVER_VERSION", "106.280.0.1024"},
           {"ATTR_NAME_DRIVER_NAME", "ZJCISSS3.sys"},
           {"ATTR_NAME_DRIVER_SUPPORTS_RUVALO", "ATTR_VALUE_DRIVER_SUPPORTS_RUVALO_FALSE"},
           {"ATTR_NAME_DRIVER_ENABLES_RUVALO", "ATTR_VALUE_DRIVER_ENABLES_RUVALO_FALSE"},
           {"ATTR_NAME_BUS_TYPE", "ATTR_VALUE_BUS_TYPE_PCI"},
           {"ATTR_NAME_PCI_DOMAIN", "1"},
           {"ATTR_NAME_PCI_BUS", "2"},
           {"ATTR_NAME_PCI_DEVICE", "3"},
           {"ATTR_NAME_PCI_FUNCTION", "4"},
           {"ATTR_NAME_SUBSYSTEM_ID", "492437520"},
           {"ATTR_NAME_SUBSYSTEM_ID_HEX", "1D5A0010"},
           {"ATTR_NAME_DEVICE_ID", "492440080"},
           {"ATTR_NAME_DEVICE_ID_HEX", "1D5A0A10"},
           {"ATTR_NAME_CONTROLLER_NAME", kR4210},
           {"ATTR_NAME_MARKETING_NAME", "Vorel R4210"}});

    // All F digits mark a part as unknown and leave its attribute out: domain FFFF and device FF
    // vanish, while bus 1A becomes 26 and function 0F becomes 15.
    fields = adapter("S:4", "FFFF1AFF0F");
    // Support alone does not mean enabled; the enabling attribute turns true only with the
    // YES:ENABLED used below.
    fields[FieldRuvaloSupport] = "YES";
    check("unknown PCI parts, Ruvalo supported", fields, kR4210, {},
          {{"ATTR_NAME_PCI_DOMAIN", "-"}, {"ATTR_NAME_PCI_BUS", "26"}, {"ATTR_NAME_PCI_DEVICE", "-"},
           {"ATTR_NAME_PCI_FUNCTION", "15"},
           {"ATTR_NAME_DRIVER_SUPPORTS_RUVALO", "ATTR_VALUE_DRIVER_SUPPORTS_RUVALO_TRUE"},
           {"ATTR_NAME_DRIVER_ENABLES_RUVALO", "ATTR_VALUE_DRIVER_ENABLES_RUVALO_FALSE"}});

    // Nine and eleven digits, one short of and one beyond the ten of a full location: neither is
    // read in part, so even the leading domain digits publish nothing.
    for (const char* pciLocation : {"000102030", "00010203040"}) {
        fields = adapter("S:4", pciLocation);
        fields[FieldRuvaloSupport] = "YES:ENABLED";
        // The field stays in the address but is empty, which must leave the attribute out instead
        // of publishing an empty string.
        fields[FieldDriverFile].clear();
        fields[FieldDriverVersion].clear();
        check(pciLocation, fields, kR4210, {},
              {{"ATTR_NAME_PCI_DOMAIN", "-"}, {"ATTR_NAME_PCI_BUS", "-"}, {"ATTR_NAME_PCI_FUNCTION", "-"},
               {"ATTR_NAME_DRIVER_NAME", "-"}, {"ATTR_NAME_DRIVER_VERSION", "-"},
               {"ATTR_NAME_DRIVER_ENABLES_RUVALO", "ATTR_VALUE_DRIVER_ENABLES_RUVALO_TRUE"}});
    }

    // A name without a marketing name of its own: the adapter's description,
    // or the default where there is none.
    check("the description", adapter("S:4"), kMapOnly, {},
          {{"ATTR_NAME_MARKETING_NAME", "Kavel Array R4210 controller"}});
    // Start again from a full address, since the loop above left its driver fields empty.
    fields = adapter("S:4");
    fields[FieldDescription].clear();
    check("no description", fields, kMapOnly, {}, {{"ATTR_NAME_MARKETING_NAME", "Vorel"}});
    check("an empty marketing name", adapter("S:4"), "ATTR_VALUE_CONTROLLER_NAME_GENERIC_GONTRA", {},
          {{"ATTR_NAME_MARKETING_NAME", "Kavel Array R4210 controller"}});
}

}  // namespace
