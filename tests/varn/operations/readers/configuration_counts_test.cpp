// The configuration readers of a controller: the disabled-configuration
// status and the logical-drive checks against replies built here from the
// layouts, the counts against a small tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../test_devices.h"
#include "controller_replies.h"
#include "scripted_controller.h"
#include "varn/core/device_association.h"
#include "varn/operations/readers/configuration_counts.h"
#include "varn/schema/array.h"

namespace {

using namespace ReaderTest;

// The opcodes under which the replies are scripted and by which the sent requests are sorted:
// status first, configuration second.
constexpr std::uint8_t kStatus = 0x12, kConfiguration = 0x50;

// Gives "-" for an attribute that is absent, so one comparison covers both a wrong value and one
// that should not be there.
std::string attr(Core::Device& device, const char* name) {
    return device.hasAttribute(name) ? device.getAttributeString(name) : "-";
}

// The rules are tried in a fixed order and a later match replaces an earlier one. C4h contains the
// bits of 04h and 84h, yet gives MAX_PDRIVES_REACHED, so that rule comes after both. Likewise 58h
// in byte 114 contains 10h but ends as redundant paths, and the word at 234 overrides both bytes
// even when they are FFh.
TEST(DisabledConfigStatus, TheLastMatchingRuleWins) {
    struct Case {
        std::uint8_t byte30, byte114;
        std::uint16_t word234;
        const char* value;
    } cases[] = {
        {0, 0, 0, "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_OK"},
        {0x04, 0, 0, "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_HAS_UNSUPPORTED_CONFIG"},
        {0xA0, 0, 0, "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_MAX_VOLUMES_REACHED"},
        {0xC4, 0, 0, "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_MAX_PDRIVES_REACHED"},
        {0x84, 0, 0, "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_NOT_BACKWARDS_COMPATIBLE"},
        {0xFF, 0x10, 0, "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_HAS_UNSUPPORTED_PARITY_RAID"},
        {0xFF, 0x58, 0, "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_REDUNDANT_PATHS_NOT_SUPPORTED"},
        {0xFF, 0xFF, 0x3000, "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_HAS_UNFLUSHABLE_CACHE_FROM_LOCKED_SED"},
        {0xFF, 0xFF, 0x2800, "ATTR_VALUE_CONTROLLER_DISABLED_DIRTY_CACHE_FLUSH_FAILURE_ON_POWERUP"},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        Operations::publishDisabledConfigStatus(
            controller, Reply(1024).byte(30, c.byte30).byte(114, c.byte114).word(234, c.word234).bytes());
        EXPECT_EQ(attr(controller, "ATTR_NAME_CONTROLLER_DISABLED_CONFIG_STATUS"), c.value)
            << int(c.byte30) << " " << int(c.byte114) << " " << c.word234;
    }
}

// Logical drives 0 and 5 configured (layout codes given), the others not.
void configure(ScriptedController& controller, std::uint8_t layout0, std::uint8_t layout5, std::uint8_t status5) {
    for (std::uint16_t n = 0; n < 32; ++n) {
        // Numbers 0 and 5 leave a gap on purpose of the scan: with two drives to find, a reader
        // has to pass the empty numbers 1 to 4 and can stop after number 5, which makes six
        // requests.
        bool exists = n == 0 || n == 5;
        // The word at 10 tells whether the number is in use: nonzero for the two drives, 0 for the
        // rest. The final argument ties the reply to one logical drive, so all 32 numbers answer
        // and an empty one is an answer, not a failure.
        controller.reply(kConfiguration, 0,
                         Reply(1024).word(10, exists ? 2 : 0).byte(82, n == 0 ? layout0 : n == 5 ? layout5 : 0).bytes(), n);
        // Drive 0 always reports status 0 and an unused number reports 2. Just drive 5 takes the
        // status under test, so an abnormal state is found at the sixth request.
        controller.reply(kStatus, 0, Reply(3584).byte(0, n == 5 ? status5 : exists ? 0 : 2).bytes(), n);
    }
}

// Picks the requests with one opcode out of the common log, in the order sent. This lets the test
// below count two scans that run on the same controller.
std::vector<std::uint16_t> drivesSent(const ScriptedController& controller, std::uint8_t opcode) {
    std::vector<std::uint16_t> drives;
    for (const BMICRequest& request : controller.sent)
        if (request.opcode == opcode) drives.push_back(request.logicalDriveNumber());
    return drives;
}

// The two scans end differently. The configuration scan stops once it has found count drives or
// met an unknown layout: layout 21 on drive 0 ends it after 1 request. The status scan goes
// through all 32 numbers unless it meets status 6 or 7, so an abnormal drive 5 ends it after 6.
TEST(LogicalDriveChecks, LayoutCodesAndAbnormalStates) {
    struct Case {
        const char* what;
        std::uint16_t count;
        std::uint8_t layout0, layout5, status5;
        // The word at 234 of the identify reply. Its bit 13, 2000h, marks the state as abnormal by
        // itself, but the status scan still runs to the end.
        std::uint16_t cacheFlags;
        bool passes;
        std::size_t configurationsSent, statusesSent;
        bool abnormal;
    } cases[] = {
        {"no logical drive: nothing sent", 0, 0, 0, 0, 0, true, 0, 0, false},
        {"known layouts, stops after the last configured drive", 2, 20, 3, 0, 0, true, 6, 32, false},
        {"layout 21 fails the check", 2, 21, 3, 0, 0, false, 1, 32, false},
        {"wrong drive replaced stops the status scan", 2, 1, 1, 6, 0, true, 6, 6, true},
        {"improperly connected", 2, 1, 1, 7, 0, true, 6, 6, true},
        {"identify bit 13 alone", 2, 1, 1, 0, 0x2000, true, 6, 32, true},
    };
    for (const Case& c : cases) {
        ScriptedController controller;
        configure(controller, c.layout0, c.layout5, c.status5);
        // A leftover value from an earlier run. The cases without an abnormal state expect the
        // attribute to be gone, even when count is 0 and no command is sent.
        controller.setAttribute(Core::Attribute("ATTR_NAME_HAS_LOGICAL_DRIVE_WITH_ABNORMAL_STATE", "stale"));
        Operations::publishAbnormalLogicalDriveState(controller, Reply(1024).word(234, c.cacheFlags).bytes(), c.count);
        EXPECT_EQ(Operations::checkLogicalDriveConfigurations(controller, c.count), c.passes) << c.what;
        EXPECT_EQ(drivesSent(controller, kConfiguration).size(), c.configurationsSent) << c.what;
        EXPECT_EQ(drivesSent(controller, kStatus).size(), c.statusesSent) << c.what;
        EXPECT_EQ(attr(controller, "ATTR_NAME_HAS_LOGICAL_DRIVE_WITH_ABNORMAL_STATE"),
                  c.abnormal ? "ATTR_VALUE_HAS_LOGICAL_DRIVE_WITH_ABNORMAL_STATE_TRUE" : "-")
            << c.what;
        EXPECT_EQ(attr(controller, "ATTR_NAME_CONTROLLER_STATE"),
                  c.passes ? "-" : "ATTR_VALUE_CONTROLLER_STATE_NEED_UPDATED_STORAGEMOD_VERSION")
            << c.what;
    }

    // A logical drive that does not answer is skipped.
    ScriptedController silent;
    configure(silent, 1, 1, 0);
    // Removes the configuration reply of logical drive 0, the key being opcode, block and drive.
    // Just one of the two expected drives can then be found, so the scan never reaches its count
    // and asks all 32 numbers; the check still passes.
    silent.replies.erase({kConfiguration, 0, 0});
    EXPECT_TRUE(Operations::checkLogicalDriveConfigurations(silent, 2));
    EXPECT_EQ(drivesSent(silent, kConfiguration).size(), 32u);
}

using optest::PlainDevice;
using DevicePtr = Common::shared_ptr<Core::Device>;

DevicePtr plain(const char* type, const std::string& name, std::initializer_list<std::pair<const char*, const char*>> attributes) {
    // Kept as a PlainDevice pointer while the attributes are set, because set is called on that
    // type. The shared pointer made on return takes over ownership.
    auto* device = new PlainDevice(type, name);
    for (const auto& [attribute, value] : attributes) device->set(attribute, value);
    return DevicePtr(device);
}

// Builds an array whose data drives are the given numbers, each marked in a map of 128 positions.
// The other drive maps are all the same empty one, so the data drives are the only ones it holds.
DevicePtr array(std::uint16_t number, std::initializer_list<std::uint16_t> dataDrives) {
    Schema::PhysicalDriveMap data(std::uint16_t{128});
    for (std::uint16_t drive : dataDrives) data.set(drive);
    Schema::PhysicalDriveMap none(std::uint16_t{128});
    return DevicePtr(new Schema::Array(number, Schema::LogicalDriveMap(std::uint16_t{32}), data, none, none, none, none,
                                       {}, 2, false));
}

// Builds a tree of three arrays, four logical drives and seven physical drives, in which several
// devices are there to be left out of a count or counted once, and then compares all counts after
// a single call.
TEST(ConfigurationCounts, CountsTheTreeBelowTheController) {
    ControllerInTree tree;
    Common::shared_ptr<ScriptedController> controller = tree.controller;
    controller->setAttribute(Core::Attribute("ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE"));
    // A wrong count from before, which the reader has to replace with 3.
    controller->setAttribute(Core::Attribute("ATTR_NAME_ARRAY_COUNT", "99"));
    DevicePtr data = array(0, {0, 1, 2});
    DevicePtr cache1 = array(1, {3});
    DevicePtr cache2 = array(2, {4});
    // Two arrays of the cache type are one more than allowed, so the count of 2 comes with the
    // error attribute. The data array has no type set and still counts as an array.
    cache1->setAttribute(Core::Attribute("ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_CACHE"));
    cache2->setAttribute(Core::Attribute("ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_CACHE"));
    controller->AddDevice(data);
    controller->AddDevice(cache1);
    controller->AddDevice(cache2);
    const char* kLd = "ATTR_VALUE_TYPE_LOGICAL_DRIVE";
    // Two encrypted logical drives in the data array: its data drives count once.
    data->AddDevice(plain(kLd, "ld0", {{"ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA"},
                                        {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON"},
                                        {"ATTR_NAME_ARRAY_ACCELERATOR", "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED"}}));
    data->AddDevice(plain(kLd, "ld1", {{"ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA"},
                                        {"ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON"}}));
    // Without a type it is left out of the data logical drives, which stay at 2 (ld0 and ld1). It
    // does count as cached data, since its accelerator is enabled and it is not a cache drive: ld0
    // and ld2 make 2, while ld3 is excluded by its type.
    data->AddDevice(plain(kLd, "ld2", {{"ATTR_NAME_ARRAY_ACCELERATOR", "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED"}}));  // untyped
    cache1->AddDevice(plain(kLd, "ld3", {{"ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE"},
                                          {"ATTR_NAME_ARRAY_ACCELERATOR", "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED"}}));
    const char* kPd = "ATTR_VALUE_TYPE_PHYSICAL_DRIVE";
    const char* kExposed = "ATTR_VALUE_DRIVE_EXPOSED_TO_OS_TRUE";
    DevicePtr inBoth = plain(kPd, "pd0", {{"ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_DATA"}});
    // Links pd0 to two arrays at once, the data array and a cache array, so the reader has to look
    // at the arrays behind a drive and not just at its own type, which is data.
    Common::shared_ptr<Core::DeviceAssociation> arrays(new Core::DeviceAssociation("ASSOCIATION_DATA_DRIVE"));
    arrays->addDevice(data);
    arrays->addDevice(cache1);
    inBoth->AddAssociation(arrays);
    for (DevicePtr drive :
         {inBoth, plain(kPd, "pd1", {{"ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_DATA"}}),
          plain(kPd, "pd2", {{"ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_SPARE"}}),
          plain(kPd, "pd3", {{"ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED"},
                             {"ATTR_NAME_DRIVE_EXPOSED_TO_OS", kExposed}}),
          plain(kPd, "pd4", {{"ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_HBA_MODE_PENDING"}}),
          plain(kPd, "pd5", {{"ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_HBA_MODE"}}),
          plain(kPd, "pd6", {})})
        controller->AddDevice(drive);

    Operations::publishConfigurationCounts(*controller);
    std::vector<std::pair<const char*, const char*>> expected = {
        {"ATTR_NAME_ARRAY_COUNT", "3"},
        {"ATTR_NAME_CACHE_ARRAY_COUNT", "2"},
        {"ATTR_NAME_CACHE_ARRAY_COUNT_ERROR", "ATTR_VALUE_CACHE_ARRAY_COUNT_ERROR_TRUE"},
        {"ATTR_NAME_DATA_LOGICAL_DRIVE_COUNT", "2"},
        {"ATTR_NAME_ENCRYPTED_DATA_LOGICAL_DRIVE_COUNT", "2"},
        {"ATTR_NAME_CACHE_LOGICAL_DRIVE_COUNT", "1"},
        {"ATTR_NAME_CACHED_DATA_LOGICAL_DRIVE_COUNT", "2"},
        {"ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT", "3"},
        {"ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT", "1"},
        {"ATTR_NAME_CACHE_PHYSICAL_DRIVE_COUNT", "1"},
        {"ATTR_NAME_SPARE_PHYSICAL_DRIVE_COUNT", "1"},
        {"ATTR_NAME_UNASSIGNED_PHYSICAL_DRIVE_COUNT", "1"},
        {"ATTR_NAME_HBA_MODE_PHYSICAL_DRIVE_COUNT", "2"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(attr(*controller, name), value) << name;
}

// The first call meets every condition and warns. Each call that expects no warning changes one
// argument of it: the version, the battery or the write policy.
TEST(ConfigurationCounts, NoBatteryWarningNeedsEveryCondition) {
    auto run = [](const char* version, const char* battery, const char* policy) {
        // A new tree for each call, so a warning set by one combination cannot show up in the
        // next.
        ControllerInTree tree;
        Common::shared_ptr<ScriptedController> controller = tree.controller;
        controller->setAttribute(Core::Attribute("ATTR_NAME_NO_BATTERY_WRITE_CACHE", "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED"));
        controller->setAttribute(Core::Attribute("ATTR_NAME_SSD_CACHING_ENABLED", "ATTR_VALUE_SSD_CACHING_ENABLED_TRUE"));
        controller->setAttribute(Core::Attribute("ATTR_NAME_SSD_CACHING_VERSION", version));
        // A null battery leaves the status attribute out, which counts as having no battery. A
        // FAILED status warns in the same way, while OK does not.
        if (battery) controller->setAttribute(Core::Attribute("ATTR_NAME_BATTERY_STATUS", battery));
        controller->AddDevice(plain("ATTR_VALUE_TYPE_LOGICAL_DRIVE", "ld", {{"ATTR_NAME_CACHE_WRITE_POLICY", policy}}));
        Operations::publishConfigurationCounts(*controller);
        return controller->hasAttribute("ATTR_NAME_SSD_CACHING_NOBATTERY_WARNING");
    };
    const char* writeBack = "ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACK";
    EXPECT_TRUE(run("2", nullptr, writeBack));
    EXPECT_TRUE(run("2", "ATTR_VALUE_BATTERY_STATUS_FAILED", writeBack));
    EXPECT_FALSE(run("1", nullptr, writeBack));
    EXPECT_FALSE(run("2", "ATTR_VALUE_BATTERY_STATUS_OK", writeBack));
    EXPECT_FALSE(run("2", nullptr, "ATTR_VALUE_CACHE_WRITE_POLICY_WRITETHROUGH"));
}

}  // namespace
