// The cache settings: the module root's two switches and their argument
// rules, a controller's own switch and clear as the simulator's trace sees
// them, the filter and the capability lists.
#include "varn/operations/settings/write_cache_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../discovery/discovery_test_devices.h"
#include "../simulated_server.h"
#include "capability_marks.h"
#include "varn/commands/controller_command.h"

namespace {

using simtest::DevicePtr;

// Drives the cache settings write against a simulated server with one controller, and against
// hand-built devices for the filter's refusals. The switches live in CommandCache and are shared
// by the whole process, so the fixture turns them off again after each test. Writes go through the
// device's PerformOperation, while the filter and capability list are asked directly. Whether the
// cache works is judged from the opcodes that the simulated controller has received: a cached
// answer adds none.
const char* kServer = R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "slot": 2, "location": "PCI bus 2, device 0, function 0", "description": "Kavel Array R4210 Controller",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 16}]}]})";

struct Argument {
    const char* name;
    const char* value;
};

class CacheSettings : public simtest::SimulatedServer {
protected:
    void SetUp() override {
        SimulatedServer::SetUp();
        // The default for new controllers is switched off before load, so it is already off when
        // the server's devices come up.
        CommandCache::setDeviceCacheEnabled(false);
        ASSERT_TRUE(load(kServer));
    }
    void TearDown() override {
        // Both switches go off before the base class takes the server down, and the next test then
        // finds the cache disabled.
        CommandCache::setEnabled(false);
        CommandCache::setDeviceCacheEnabled(false);
        SimulatedServer::TearDown();
    }

    static Core::OperationReturn write(const DevicePtr& device, const std::vector<Argument>& arguments) {
        Common::shared_ptr<Core::DeviceOperation> operation(new Operations::WriteCacheSettings());
        // Only the listed arguments are set, so an empty list is the way to test a missing one.
        for (const Argument& a : arguments)
            operation->setArgument(Core::DeviceOperation::makeArgument(a.name, Core::AttributeValue(a.value)));
        return device->PerformOperation(operation);
    }
    static Core::FilterReturn filter(const DevicePtr& device) {
        // The temporary operation lives until the end of the full expression, so it still exists
        // while its filter is applied.
        return Operations::WriteCacheSettings().pFilterImpl()->apply(device);
    }
    static std::vector<std::string> marks(const DevicePtr& device) {
        return settingstest::capabilityMarks(Operations::WriteCacheSettings().pCapabilityImpl(device));
    }

    // Sends IDENTIFY CONTROLLER and answers how many reached the controller.
    std::size_t identifiesReaching(const DevicePtr& controller) {
        SenseControllerCommand<IdentifyControllerTrait> identify;
        // The cast is to a reference, so a device that is not a BMICDevice throws instead of
        // passing a null on.
        EXPECT_TRUE(identify.execute(dynamic_cast<BMICDevice&>(*controller)));
        std::vector<std::string> sent = bmicOpcodes("r4210");
        // The trace is cumulative: the count covers everything sent so far, not just this call.
        // Callers therefore compare it with an earlier count.
        return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), "11"));
    }
};

// Several rows fix rules that are easy to break. Disabling alone also turns the device default
// off, from true, true to false, false. Enabling needs the default as well, and without it neither
// switch changes. Any command cache text other than the exact enabled value counts as disable and
// still succeeds, as the misspelt row shows.
TEST_F(CacheSettings, TheModuleRootSwitchesInOrderAndNamesTheMissingArgument) {
    struct Case {
        const char* what;
        std::vector<Argument> arguments;
        bool startCache, startDefault;
        const char* status;
        const char* missing;
        bool cache, deviceDefault;
    } cases[] = {
        {"disable alone", {{"ATTR_NAME_COMMAND_CACHE", "ATTR_VALUE_COMMAND_CACHE_DISABLED"}}, true, true,
         "ATTR_VALUE_STATUS_SUCCESS", "", false, false},
        {"enable without the default", {{"ATTR_NAME_COMMAND_CACHE", "ATTR_VALUE_COMMAND_CACHE_ENABLED"}}, false, false,
         "ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_DEVICE_CACHE_DEFAULT", false, false},
        {"a default given with disable stands",
         {{"ATTR_NAME_COMMAND_CACHE", "ATTR_VALUE_COMMAND_CACHE_DISABLED"},
          {"ATTR_NAME_DEVICE_CACHE_DEFAULT", "ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED"}},
         true, false, "ATTR_VALUE_STATUS_SUCCESS", "", false, true},
        {"the default alone", {{"ATTR_NAME_DEVICE_CACHE_DEFAULT", "ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED"}}, false,
         false, "ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_COMMAND_CACHE", false, false},
        {"nothing", {}, true, true, "ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_COMMAND_CACHE", true, true},
        {"a misspelt enable disables",
         {{"ATTR_NAME_COMMAND_CACHE", "ATTR_VALUE_COMMAND_CACHE_ENABLE"},
          {"ATTR_NAME_DEVICE_CACHE_DEFAULT", "ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED"}},
         true, false, "ATTR_VALUE_STATUS_SUCCESS", "", false, true},
        {"enable both",
         {{"ATTR_NAME_COMMAND_CACHE", "ATTR_VALUE_COMMAND_CACHE_ENABLED"},
          {"ATTR_NAME_DEVICE_CACHE_DEFAULT", "ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED"}},
         false, false, "ATTR_VALUE_STATUS_SUCCESS", "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both switches are set afresh for each row, so no row depends on the result of the one
        // before.
        CommandCache::setEnabled(c.startCache);
        CommandCache::setDeviceCacheEnabled(c.startDefault);
        Core::OperationReturn result = write(root, c.arguments);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), c.status);
        // On success the expected name is empty, so this also proves that no argument is blamed.
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), c.missing);
        EXPECT_EQ(CommandCache::isEnabled(), c.cache);
        EXPECT_EQ(CommandCache::isDeviceCacheEnabled(), c.deviceDefault);
    }
    // This relies on the last row leaving both switches on, which puts the star on both enabled
    // values. A new last row with another result would change the expected marks.
    EXPECT_EQ(marks(root), (std::vector<std::string>{
                               "ATTR_NAME_COMMAND_CACHE: ATTR_VALUE_COMMAND_CACHE_DISABLED ATTR_VALUE_COMMAND_CACHE_ENABLED*+",
                               "ATTR_NAME_DEVICE_CACHE_DEFAULT: ATTR_VALUE_DEVICE_CACHE_DEFAULT_DISABLED "
                               "ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED*+"}));
}

TEST_F(CacheSettings, AControllerSwitchAndClearChangeWhatReachesTheController) {
    // Off: the filter refuses the controller, every identify reaches it.
    DevicePtr controller = controllers().at(0);
    EXPECT_EQ(filter(controller).getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"),
              "ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_CACHE_DISABLED");
    // The root stays available while the cache is off, since the write that turns it on goes
    // through the root.
    EXPECT_TRUE(filter(root).available);

    // On with caching by default: the controller found now has an entry.
    ASSERT_EQ(write(root, {{"ATTR_NAME_COMMAND_CACHE", "ATTR_VALUE_COMMAND_CACHE_ENABLED"},
                           {"ATTR_NAME_DEVICE_CACHE_DEFAULT", "ATTR_VALUE_DEVICE_CACHE_DEFAULT_ENABLED"}})
                  .getAttributeString("ATTR_NAME_STATUS"),
              "ATTR_VALUE_STATUS_SUCCESS");
    // The controllers are fetched again after the switch, because the filter accepts only a
    // controller that the cache has an entry for.
    controller = controllers().at(0);
    EXPECT_TRUE(filter(controller).available);
    // This is only a baseline. Discovery may have sent identifies of its own, so the checks below
    // use differences from it and no absolute number.
    const std::size_t first = identifiesReaching(controller);
    EXPECT_EQ(identifiesReaching(controller), first);  // answered from the cache
    EXPECT_EQ(marks(controller),
              (std::vector<std::string>{
                  "ATTR_NAME_DEVICE_CACHE: ATTR_VALUE_DEVICE_CACHE_DISABLED ATTR_VALUE_DEVICE_CACHE_ENABLED*+",
                  "ATTR_NAME_CLEAR_DEVICE_CACHE: ATTR_VALUE_CLEAR_DEVICE_CACHE_FALSE+ ATTR_VALUE_CLEAR_DEVICE_CACHE_TRUE"}));

    // Clear: the next identify reaches the controller once, then is cached again.
    EXPECT_EQ(write(controller, {{"ATTR_NAME_DEVICE_CACHE", "ATTR_VALUE_DEVICE_CACHE_ENABLED"},
                                 {"ATTR_NAME_CLEAR_DEVICE_CACHE", "ATTR_VALUE_CLEAR_DEVICE_CACHE_TRUE"}})
                  .getAttributeString("ATTR_NAME_STATUS"),
              "ATTR_VALUE_STATUS_SUCCESS");
    // This has to come before the next identify, which fills the cache again. Right after a clear,
    // only the device cache switch is listed and the clear choice is gone.
    EXPECT_EQ(marks(controller).size(), 1u);
    EXPECT_EQ(identifiesReaching(controller), first + 1);
    EXPECT_EQ(identifiesReaching(controller), first + 1);

    // Off for this controller: every identify reaches it.
    write(controller, {{"ATTR_NAME_DEVICE_CACHE", "ATTR_VALUE_DEVICE_CACHE_DISABLED"},
                       {"ATTR_NAME_CLEAR_DEVICE_CACHE", "ATTR_VALUE_CLEAR_DEVICE_CACHE_TRUE"}});
    // The switch is kept per controller, looked up by its BMIC address, so it can be off while the
    // command cache as a whole is still on.
    EXPECT_FALSE(CommandCache::isControllerCacheEnabled(dynamic_cast<Schema::ArrayController&>(*controller).bmicAddress()));
    EXPECT_EQ(identifiesReaching(controller), first + 2);
    // Two calls in a row each add one, from first + 2 to first + 3. With caching on, the second
    // would have left the count alone.
    EXPECT_EQ(identifiesReaching(controller), first + 3);
    // The star has moved to the disabled value while the plus stays on enabled, and the clear
    // choice is not offered.
    EXPECT_EQ(marks(controller), (std::vector<std::string>{"ATTR_NAME_DEVICE_CACHE: ATTR_VALUE_DEVICE_CACHE_DISABLED* "
                                                           "ATTR_VALUE_DEVICE_CACHE_ENABLED+"}));

    // A controller argument missing.
    Core::OperationReturn missing = write(controller, {});
    EXPECT_EQ(missing.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    // With both arguments absent, the answer names the device cache switch, not the clear choice.
    EXPECT_EQ(missing.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), "ATTR_NAME_DEVICE_CACHE");
}

TEST_F(CacheSettings, TheFilterRefusesOtherDevicesAndControllersTheCacheHasNotSeen) {
    // The cache must be on here. Otherwise the filter would answer COMMAND_CACHE_DISABLED, and the
    // two reasons below would not be reached.
    CommandCache::setEnabled(true);
    DevicePtr testRoot = DiscoveryTest::newRoot();
    // This tree is built by hand and does not come from the simulated server, so the cache has no
    // entry for its controller.
    DevicePtr unseen = DiscoveryTest::attach(testRoot, new DiscoveryTest::TestController("unseen"));
    DevicePtr drive = DiscoveryTest::attach(unseen, new DiscoveryTest::TestDrive("1"));
    EXPECT_EQ(filter(unseen).getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"),
              "ATTR_VALUE_UNAVAILABLE_REASON_DEVICE_NOT_YET_CACHED");
    EXPECT_EQ(filter(drive).getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"),
              "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    // The cache switch's reason replaces an activation's.
    CommandCache::setEnabled(false);
    // Now two grounds for refusal hold at once, the disabled cache and the running activation, and
    // the check shows which of them is reported.
    DiscoveryTest::set(unseen, "ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_ACTIVATION_IN_PROGRESS");
    EXPECT_EQ(filter(unseen).getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"),
              "ATTR_VALUE_UNAVAILABLE_REASON_COMMAND_CACHE_DISABLED");
}

}  // namespace
