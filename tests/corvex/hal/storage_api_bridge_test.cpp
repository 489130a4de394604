// The bridge core over the real library core: attribute reads, children and
// associates, lookups, library operations performed by name, the
// operation-return trace, refresh and reenumeration with the reset of
// unidentified generic adapters.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.h"
#include "corvex/runtime/option_parser.h"
#include "scratch_dir.h"
#include "varn/common/operation_return.h"
#include "varn/core/device.h"
#include "varn/core/device_finder.h"
#include "varn/core/device_operation.h"

namespace bridgetest {
namespace {

using Set = hal::StorageApiInterface::UniqueIdSet;

// A RAID controller with an enclosure (and its SEP) and two drives, one of
// them associated with the SEP; a controller of another adapter type; host
// bus adapters of every kind, one of them generic with subsystem id 0.
void describeServer() {
    server() = {
        {kController,
         "ctrl-1",
         {{kAdapterType, kVorel}, {"ATTR_NAME_MARKETING_NAME", "Kavel R4210"}},
         nullptr,
         {{kEnclosure, "enc-1", {}, nullptr, {{kSep, "sep-1", {{"ATTR_NAME_PRODUCT_ID", "ZT BACKPLANE 12"}}}}},
          {kDrive, "pd-1", {{kDeviceNumber, "1"}, {kInterface, kSas}}, nullptr, {}, {"sep-1"}},
          {kDrive, "pd-2", {{kDeviceNumber, "258"}, {kInterface, kSata}}}}},
        {kController,
         "ctrl-2",
         {{kAdapterType, "ATTR_VALUE_ADAPTER_TYPE_OTHER"}},
         nullptr,
         {{kDrive, "pd-3", {{kDeviceNumber, "3"}}}}},
        {kHba,
         "hba-generic",
         {{kAdapterType, kGeneric}, {kSubsystemId, "5"}},
         nullptr,
         {{kHbaDrive, "hba-sas", {{kInterface, kSas}}},
          {kHbaDrive, "hba-sata", {{kInterface, kSata}}, nullptr, {}, {}, true}}},
        {kHba, "hba-csmi", {{kAdapterType, kCsmi}, {kSubsystemId, "0"}}, nullptr, {{kHbaDrive, "csmi-sas"}}},
        {kHba,
         "hba-nvme",
         {{kAdapterType, kNvme}, {kSubsystemId, "7"}},
         nullptr,
         {{kHbaDrive, "nvme-1", {{kInterface, kNvmeSsd}}}}},
        {kHba, "hba-zero", {{kAdapterType, kGeneric}, {kSubsystemId, "0"}}, nullptr, {{kHbaDrive, "zero-drive"}}},
        {kHba, "hba-empty", {{kAdapterType, kGeneric}}, nullptr, {{kHbaDrive, "empty-drive"}}},
        {kHba, "hba-text", {{kAdapterType, kGeneric}, {kSubsystemId, "none"}}, nullptr, {{kHbaDrive, "text-drive"}}},
    };
}

class StorageApiBridge : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        describeServer();
        start();
    }
    // The bridge's own (uncached) read.
    std::string attribute(const std::string& uniqueId, const std::string& key) {
        return bridge->StorageApiVarn::GetAttribute(uniqueId, key);
    }
};

TEST_F(StorageApiBridge, ReadsAttributesThroughTheIdentifiersTranslation) {
    EXPECT_EQ(attribute("", bridge->AttrType), "ATTR_VALUE_TYPE_MOD_ROOT");
    EXPECT_EQ(attribute("ctrl-1", bridge->AttrType), bridge->CtrlAttrNameType);
    // A name identifier keeps its own text and reads the library's attribute.
    EXPECT_EQ(bridge->CtrlAttrMarketName, "::hal::STORAGE_API::CtrlAttrMarketName");
    EXPECT_EQ(attribute("ctrl-1", bridge->CtrlAttrMarketName), "Kavel R4210");
    EXPECT_EQ(attribute("ctrl-1", "ATTR_NAME_MARKETING_NAME"), "Kavel R4210");
    EXPECT_EQ(attribute("sep-1", bridge->SEPAttrProduct), "ZT BACKPLANE 12");
    EXPECT_EQ(attribute("pd-2", bridge->PhysicalDriveAttrDeviceNumber), "258");
    // Unbound identifiers and missing attributes or devices read empty.
    EXPECT_EQ(attribute("pd-1", bridge->PhysicalDriveAttrModel), "");
    EXPECT_EQ(attribute("pd-1", bridge->ArrayAttrType), "");
    EXPECT_EQ(attribute("no-such-device", bridge->AttrType), "");
    // The lock was released: another thread takes it.
    std::thread other([&] {
        bridge->lock();
        bridge->unlock();
    });
    other.join();

    EXPECT_TRUE(bridge->IsDevicePresent(""));
    EXPECT_TRUE(bridge->IsDevicePresent("sep-1"));
    EXPECT_FALSE(bridge->IsDevicePresent("no-such-device"));
    EXPECT_TRUE(bridge->IsExternalAttribute(bridge->PhysicalDriveAttrFirmware));
    EXPECT_TRUE(bridge->IsExternalAttribute(bridge->PhysicalDriveAttrVendorValueZJ));
    EXPECT_FALSE(bridge->IsLibraryAttribute(bridge->CtrlAttr4KiBFenrik));
    EXPECT_TRUE(bridge->IsLibraryAttribute(bridge->CtrlAttrFirmware));
    EXPECT_FALSE(bridge->IsExternalAttribute("ATTR_NAME_FIRMWARE_REVISION"));
}

TEST_F(StorageApiBridge, ChildrenAreDirectOrOfATypeInTheWholeSubtree) {
    EXPECT_EQ(bridge->GetChildren("", ""),
              (Set{"ctrl-1", "ctrl-2", "hba-csmi", "hba-empty", "hba-generic", "hba-nvme", "hba-text", "hba-zero"}));
    EXPECT_EQ(bridge->GetChildren("ctrl-1", ""), (Set{"enc-1", "pd-1", "pd-2"}));
    EXPECT_EQ(bridge->GetChildren("sep-1", ""), Set{});
    // Every present drive of the tree; the drives of the reset adapters are
    // gone.
    EXPECT_EQ(bridge->GetChildren("", bridge->PhysicalDriveAttrNameType), (Set{"pd-1", "pd-2", "pd-3"}));
    EXPECT_EQ(bridge->GetChildren("", bridge->NonVorelDriveAttrNameType),
              (Set{"csmi-sas", "hba-sas", "hba-sata", "nvme-1"}));
    EXPECT_EQ(bridge->GetChildren("ctrl-1", bridge->SEPAttrNameType), Set{"sep-1"});
    // The start device counts when it has the type.
    EXPECT_EQ(bridge->GetChildren("ctrl-1", bridge->CtrlAttrNameType), Set{"ctrl-1"});
    // A set is added to, never cleared; an unknown device leaves it alone.
    Set set{"already"};
    bridge->GetChildren("enc-1", "", set);
    EXPECT_EQ(set, (Set{"already", "sep-1"}));
    bridge->GetChildren("no-such-device", "", set);
    bridge->GetChildren("no-such-device", bridge->SEPAttrNameType, set);
    EXPECT_EQ(set, (Set{"already", "sep-1"}));
}

TEST_F(StorageApiBridge, AssociatesAreTheDevicesOfEveryAssociation) {
    EXPECT_EQ(bridge->GetAssociates("pd-1"), Set{"sep-1"});
    EXPECT_EQ(bridge->GetAssociates("pd-2"), Set{});
    Set set{"kept"};
    bridge->GetAssociates("pd-1", set);
    bridge->GetAssociates("no-such-device", set);
    EXPECT_EQ(set, (Set{"kept", "sep-1"}));
}

TEST_F(StorageApiBridge, TheWholeTreeReenumerationResetsGenericAdaptersWithoutASubsystemId) {
    // "0", empty and not a number are reset with everything below them; a
    // numbered generic adapter and a CSMI adapter with "0" are not.
    for (const char* gone : {"zero-drive", "empty-drive", "text-drive"})
        EXPECT_FALSE(bridge->IsDevicePresent(gone)) << gone;
    for (const char* kept : {"hba-zero", "hba-sas", "csmi-sas", "nvme-1"})
        EXPECT_TRUE(bridge->IsDevicePresent(kept)) << kept;
    EXPECT_EQ(bridge->GetChildren("hba-zero", ""), Set{});

    // A reenumeration of one adapter finds its drives again; the reset is
    // part of the whole-tree reenumeration only.
    bridge->Reenumerate("hba-zero");
    EXPECT_TRUE(bridge->IsDevicePresent("zero-drive"));
    bridge->Reenumerate();
    EXPECT_FALSE(bridge->IsDevicePresent("zero-drive"));
}

// A reread is held against the inventory's reenumeration: an operation that
// failed there too is what the device is like; one that fails only now is a
// read that went wrong, and is named.
TEST_F(StorageApiBridge, ARereadNamesTheOperationsThatFailedWhereTheInventorysDidNot) {
    failingDiscoveries()["ctrl-2"] = -1;
    bridge->Reenumerate();
    std::string failures = "left over";
    EXPECT_TRUE(bridge->RereadDevice("ctrl-2", failures));
    EXPECT_EQ(failures, "");
    EXPECT_TRUE(bridge->RereadDevice("ctrl-1", failures));

    failingDiscoveries()["ctrl-1"] = 1;
    EXPECT_FALSE(bridge->RereadDevice("ctrl-1", failures));
    EXPECT_EQ(failures, "OPERATION_DISCOVER_STORAGE_ENCLOSURES on ctrl-1 failed: sense key 4h, ASC 44h, ASCQ 00h");
    // Read whole again, with what the failed run lost.
    EXPECT_TRUE(bridge->RereadDevice("ctrl-1", failures));
    EXPECT_EQ(failures, "");
    for (const char* found : {"enc-1", "sep-1", "pd-1", "pd-2"}) EXPECT_TRUE(bridge->IsDevicePresent(found)) << found;
    EXPECT_THROW(bridge->RereadDevice("no-such-device", failures), hal::StorageApiVarn::FailedInitializeLibraryException);
}

// A device a reread left out while a read of what it stands behind failed
// was not read: that failure says why it is missing, until a reread finds it
// again or finds it gone with nothing failing.
TEST_F(StorageApiBridge, ADeviceLeftOutByAFailedReadIsKeptAsLostByThatRead) {
    const std::string failure = "OPERATION_DISCOVER_STORAGE_ENCLOSURES on ctrl-1 failed: sense key 4h, ASC 44h, ASCQ 00h";
    std::string failures;
    failingDiscoveries()["ctrl-1"] = 1;
    EXPECT_FALSE(bridge->RereadDevice("ctrl-1", failures));
    std::vector<std::string> lost;
    for (const char* device : {"ctrl-1", "enc-1", "sep-1", "pd-1", "pd-2", "pd-3"}) {
        const hal::RequestAnswer why = bridge->LostByFailedRead(device);
        EXPECT_EQ(why.empty(), bridge->IsDevicePresent(device)) << device;
        if (why.empty()) continue;
        EXPECT_EQ(why.text, failure) << device;
        EXPECT_EQ(why.answer, "check-condition") << device;
        EXPECT_EQ(why.senseKey, 4u) << device;
        lost.push_back(device);
    }
    EXPECT_FALSE(lost.empty());

    // Found again: nothing is lost. Then gone with every read whole: gone.
    EXPECT_TRUE(bridge->RereadDevice("ctrl-1", failures));
    for (const std::string& device : lost) EXPECT_TRUE(bridge->LostByFailedRead(device).empty()) << device;
    failingDiscoveries()["ctrl-1"] = 1;
    EXPECT_FALSE(bridge->RereadDevice("ctrl-1", failures));
    server()[0].children.clear();
    EXPECT_TRUE(bridge->RereadDevice("ctrl-1", failures));
    for (const char* device : {"enc-1", "sep-1", "pd-1", "pd-2"}) {
        EXPECT_FALSE(bridge->IsDevicePresent(device)) << device;
        EXPECT_TRUE(bridge->LostByFailedRead(device).empty()) << device;
    }
}

TEST_F(StorageApiBridge, RefreshOrReenumerationOfAnUnknownDeviceThrowsAndFreesTheLock) {
    EXPECT_THROW(bridge->Refresh("no-such-device"), hal::StorageApiVarn::FailedInitializeLibraryException);
    EXPECT_THROW(bridge->Reenumerate("no-such-device"), hal::StorageApiVarn::FailedInitializeLibraryException);
    try {
        bridge->Refresh("no-such-device");
    } catch (const hal::StorageApiVarn::FailedInitializeLibraryException& e) {
        EXPECT_EQ(e.message(), "Failed to initialize the ZeriVAR library");
        EXPECT_EQ(e.detail(), "");
    }
    std::thread other([&] {
        bridge->lock();
        bridge->unlock();
    });
    other.join();
    // A refresh re-reads one device and leaves its children.
    bridge->Refresh("ctrl-1");
    bridge->Refresh("");
    bridge->Refresh();
    EXPECT_EQ(bridge->GetChildren("ctrl-1", ""), (Set{"enc-1", "pd-1", "pd-2"}));
}

// Lookups by unique id answer from the index of the tree: once it is made,
// no lookup walks the tree again until the tree changes.
TEST_F(StorageApiBridge, LooksDevicesUpByUniqueIdWithoutWalkingTheTree) {
    const std::vector<std::string> ids = {"ctrl-1",   "enc-1",    "sep-1",  "pd-1",        "pd-2",
                                          "ctrl-2",   "pd-3",     "hba-sas", "hba-sata",   "hba-csmi",
                                          "csmi-sas", "hba-nvme", "nvme-1", "hba-generic", "hba-zero"};
    bridge->findLibraryDevice("ctrl-1");
    const std::uint64_t before = Core::deviceVisits();
    for (int round = 0; round < 3; ++round) {
        for (const std::string& id : ids) {
            auto device = bridge->findLibraryDevice(id);
            ASSERT_TRUE(device) << id;
            EXPECT_EQ(device->getAttributeString(Core::ATTR_NAME_UNIQUE_ID), id);
        }
    }
    EXPECT_EQ(bridge->findLibraryDevice("").get(), bridge->getRootDevice().get());
    EXPECT_FALSE(bridge->findLibraryDevice("zero-drive")) << "reset with its adapter";
    EXPECT_FALSE(bridge->findLibraryDevice("no-such-device"));
    // Attribute reads, controller parents and routes find their devices the
    // same way.
    EXPECT_EQ(bridge->GetAttribute("pd-2", bridge->PhysicalDriveAttrDeviceNumber), "258");
    EXPECT_EQ(bridge->findControllerParent("sep-1").get(), bridge->findLibraryDevice("ctrl-1").get());
    int kind = 0;
    EXPECT_EQ(bridge->chooseRoute("nvme-1", kind), hal::StorageApiVarn::RouteRequest);
    EXPECT_EQ(Core::deviceVisits() - before, 0u);
}

// The index follows the tree: devices that a reenumeration adds are found,
// those it drops are not.
TEST_F(StorageApiBridge, LookupsFollowTheTreeAcrossReenumerations) {
    EXPECT_TRUE(bridge->IsDevicePresent("pd-2"));
    DeviceSetup& controller = server()[0];
    controller.children.pop_back();
    controller.children.push_back({kDrive, "pd-4", {{kDeviceNumber, "4"}}});
    bridge->Reenumerate("ctrl-1");
    EXPECT_FALSE(bridge->IsDevicePresent("pd-2"));
    EXPECT_TRUE(bridge->IsDevicePresent("pd-4"));
    EXPECT_EQ(bridge->GetAttribute("pd-4", bridge->PhysicalDriveAttrDeviceNumber), "4");
    EXPECT_EQ(bridge->findControllerParent("pd-4").get(), bridge->findLibraryDevice("ctrl-1").get());

    server().erase(server().begin());
    bridge->Reenumerate();
    for (const char* gone : {"ctrl-1", "enc-1", "sep-1", "pd-1", "pd-4"}) EXPECT_FALSE(bridge->IsDevicePresent(gone)) << gone;
    EXPECT_TRUE(bridge->IsDevicePresent("pd-3"));
}

TEST_F(StorageApiBridge, FindsTheControllerParentOfADevice) {
    const auto parentOf = [&](const std::string& uniqueId) {
        auto parent = bridge->findControllerParent(uniqueId);
        return parent ? parent->getAttributeString("ATTR_NAME_UNIQUE_ID") : std::string("(none)");
    };
    EXPECT_EQ(parentOf("sep-1"), "ctrl-1");
    EXPECT_EQ(parentOf("pd-2"), "ctrl-1");
    EXPECT_EQ(parentOf("ctrl-1"), "ctrl-1");
    EXPECT_EQ(parentOf("hba-sata"), "hba-generic");
    EXPECT_EQ(traced(), "");
    EXPECT_EQ(parentOf(""), "(none)");
    EXPECT_EQ(traced(), "Failed to find a controller parent for device \n");
}

TEST_F(StorageApiBridge, ChoosesTheRoadByTheAdapterTypeOfTheControllerParent) {
    const struct {
        const char* device;
        int route;
        int kind;
    } cases[] = {
        {"pd-1", 1, 10},     {"sep-1", 1, 10},   {"ctrl-1", 1, 10}, {"pd-3", 0, 0},     {"hba-sas", 2, 7},
        {"hba-sata", 2, 17}, {"csmi-sas", 2, 8}, {"nvme-1", 2, 9},  {"hba-csmi", 2, 8},
    };
    for (const auto& c : cases) {
        int kind = -1;
        EXPECT_EQ(bridge->chooseRoute(c.device, kind), c.route) << c.device;
        EXPECT_EQ(kind, c.kind) << c.device;
    }
    int kind = -1;
    EXPECT_EQ(bridge->chooseRoute("", kind), 0);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(traced(), "Failed to find a controller parent for device \n");
}

TEST_F(StorageApiBridge, PerformsALibraryOperationByNameWithItsArgumentsTagged8) {
    auto device = bridge->findLibraryDevice("ctrl-1");
    ASSERT_TRUE(device);
    // Not offered: traced, and nothing is performed.
    EXPECT_FALSE(bridge->libraryOperation(device, "OPERATION_WRITE_FLASH_NVRAM"));
    EXPECT_EQ(traced(), "Device ctrl-1 does not support OPERATION_WRITE_FLASH_NVRAM\n");

    auto operation = bridge->libraryOperation(device, "OPERATION_READ_BMIC_COMMAND");
    ASSERT_TRUE(operation);
    // A leftover argument of the same name (an earlier run that threw) is
    // replaced, and nothing stays on the shared operation afterwards.
    operation->setArgument(Core::DeviceOperation::makeArgument("ATTR_NAME_CMD", Core::AttributeValue("stale"),
                                                               Core::DeviceOperation::ActionStorageApi));
    Core::OperationReturn result = bridge->performLibraryOperation(
        device, operation,
        {{"ATTR_NAME_CMD", Core::AttributeValue("fresh")}, {"ATTR_NAME_SIZE", Core::AttributeValue("16")}});
    ASSERT_EQ(operationRuns().size(), 1u);
    EXPECT_EQ(operationRuns()[0].operation, "OPERATION_READ_BMIC_COMMAND");
    EXPECT_EQ(operationRuns()[0].device, "ctrl-1");
    EXPECT_EQ(operationRuns()[0].arguments, (std::vector<std::string>{"ATTR_NAME_CMD=8", "ATTR_NAME_SIZE=8"}));
    EXPECT_EQ(operation->argumentsBegin(), operation->argumentsEnd());
    // Without a command object the stand-in refuses.
    EXPECT_FALSE(result.isSuccess());
}

TEST_F(StorageApiBridge, TracesAFailedReturnWithItsNestedListToBothLogs) {
    Core::OperationReturn inner("ATTR_VALUE_STATUS_FAILED");
    inner.setAttribute(Core::Attribute("ATTR_NAME_REASON", std::string("busy")));
    Core::OperationReturn fine;
    fine.setAttribute(Core::Attribute("ATTR_NAME_REASON", std::string("none")));
    Core::OperationReturn outer("ATTR_VALUE_STATUS_FAILED");
    outer.setAttribute(Core::Attribute("ATTR_NAME_OPERATION_RETURN_LIST",
                                       Core::AttributeValue(Common::list<Core::OperationReturn>{inner, fine})));
    bridge->traceOperationReturn(outer, "Flash Controller", 0);
    const std::string expected =
        tid() + ": Flash Controller request failed\n" +
        "\tATTR_NAME_OPERATION_RETURN_LIST = ATTR_VALUE_STATUS_FAILED ATTR_VALUE_STATUS_SUCCESS\n" +
        "\tATTR_NAME_STATUS = ATTR_VALUE_STATUS_FAILED\n" + "\n" + "\t\t** Operation Return List Begin**\n" +
        "\tATTR_NAME_REASON = busy\n" + "\tATTR_NAME_STATUS = ATTR_VALUE_STATUS_FAILED\n" +
        "\t\t** Operation Return List End **\n";
    EXPECT_EQ(traced(), expected);
    EXPECT_EQ(setupLogged(), expected);

    // A success is one line, in the bridge trace only.
    clearTraces();
    bridge->traceOperationReturn(fine, "Flash SEP", 0);
    EXPECT_EQ(traced(), tid() + ": Flash SEP request succeeded\n");
    EXPECT_EQ(setupLogged(), "");

    // A closed trace writes nothing and changes nothing.
    hal::storageApiReferences().trace = nullptr;
    hal::storageApiReferences().failureCopy = nullptr;
    bridge->traceOperationReturn(outer, "Flash Controller", 0);
    EXPECT_EQ(traced(), tid() + ": Flash SEP request succeeded\n");
}

// The storage library's API log of an update run: "/api-verbose-log 4"
// records the bridge's whole-tree reenumeration device by device, and the
// reset of the adapter without a subsystem id.
class ApiVerboseLog : public BridgeFixture {
protected:
    void TearDown() override {
        BridgeFixture::TearDown();
        hal::debugLogPath() = "zerivar_debug.log";
    }
    // The log's lines from the given line on, without their time stamps.
    std::vector<std::string> logLines(std::size_t from = 0) const {
        std::ifstream in(debugLog);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (from > 0) {
                --from;
            } else {
                lines.push_back(line.substr(line.find("] ") + 2));
            }
        return lines;
    }
    testsupport::ScratchDir scratch;
    const std::string debugLog = scratch.file("component_API_2024_03_09_14_05_07.log");
    Corvex::OptionParser options;
    Corvex::LogStreamBase apiLog;
};

TEST_F(ApiVerboseLog, MaskFourRecordsTheWholeTreeReenumeration) {
    options.addOption("api-verbose-log", Corvex::OptionParser::REQUIRED_ARGUMENT, "");
    const char* arguments[] = {"host", "/api-verbose-log", "4"};
    options.parse(3, arguments);
    hal::storageApiReferences().options = &options;
    hal::storageApiReferences().apiLog = &apiLog;
    hal::debugLogPath() = debugLog;
    describeServer();
    // What the start-up writes (the root's first refresh) comes before.
    bridge = std::make_unique<Bridge>();
    EXPECT_EQ(textOf(apiLog), "Debug Mask option: 4\n");
    const std::size_t startUp = logLines().size();
    bridge->Reenumerate();

    const std::vector<std::string> lines = logLines(startUp);
    ASSERT_FALSE(lines.empty());
    const auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
    // The whole tree, then the reset of each generic adapter without a
    // subsystem id: four runs.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("Reenumerate Start: ", 0) == 0; }),
              4);
    EXPECT_EQ(count("Reenumerate Complete"), 4);
    EXPECT_EQ(count("Processing device: " + bridge->findLibraryDevice("")->UniqueId()), 1);
    for (const char* device : {"ctrl-1", "enc-1", "sep-1", "pd-1", "pd-2", "ctrl-2", "pd-3", "hba-generic", "hba-sata",
                               "hba-csmi", "csmi-sas", "hba-nvme", "nvme-1"})
        EXPECT_EQ(count(std::string("Processing device: ") + device), 1) << device;
    // A reset adapter is processed again, its drives are not.
    for (const char* reset : {"hba-zero", "hba-empty", "hba-text"})
        EXPECT_EQ(count(std::string("Processing device: ") + reset), 2) << reset;
    EXPECT_EQ(lines.back(), "Reenumerate Complete");
    EXPECT_EQ(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.find("Performing Operation") == 0; }),
              lines.end());
}

}  // namespace
}  // namespace bridgetest
