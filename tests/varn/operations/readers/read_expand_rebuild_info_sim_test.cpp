// The expand-and-rebuild progress operation against the simulated
// controller: a logical drive the information reader has read is refreshed
// past the command cache, its progress attributes published on the drive
// and in the result, and a finished rebuild leaves none behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "../simulated_server.h"
#include "sim/storage/device_fault.h"
#include "attribute_expectations.h"
#include "varn/operations/discovery/discover_array.h"
#include "varn/operations/discovery/discover_logical_drive.h"
#include "varn/operations/readers/read_expand_rebuild_info.h"
#include "varn/operations/readers/read_logical_drive_info.h"
#include "varn/schema/array.h"
#include "varn/schema/logical_drive.h"
#include "varn/transport/command_cache.h"

namespace {

using ReaderTest::Expected;
using simtest::DevicePtr;

const char* const kProgress[] = {"ATTR_NAME_BLOCKS_LEFT_TO_EXPAND", "ATTR_NAME_BLOCKS_LEFT_TO_REBUILD",
                                 "ATTR_NAME_EXPAND_PERCENT_COMPLETE", "ATTR_NAME_REBUILD_PERCENT_COMPLETE",
                                 "ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE"};

// Drives 0 to 5 and one logical drive, number 0, from the test.
std::string scenario(const std::string& logicalDrive) {
    return R"({"adapters": [
  {"name": "live", "kind": "cissController", "interfacePath": "\\\\?\\live", "instanceId": "PCI\\LIVE\\1",
   "pci": {"vendor": "1D5A", "device": "0A10", "subsystem": "0010"}, "service": "ZJCISSS3",
   "devices": [{"kind": "raidController", "name": "r4210", "maxLogicalDrives": 32, "maxPhysicalDrives": 128,
     "physicalDrives": [{"number": 0, "count": 6, "blocks": 20000000000}],
     "logicalDrives": [)" +
           logicalDrive + R"(]}]}]})";
}

// Every progress attribute absent but those given.
Expected progress(const Expected& given) {
    Expected all;
    for (const char* name : kProgress) all[name] = "-";
    for (const auto& [name, value] : given) all[name] = value;
    return all;
}

// The result's attributes but the ones every performed operation carries.
Expected resultAttributes(const Core::OperationReturn& result) {
    Expected out;
    for (auto it = result.attributesBegin(); it != result.attributesEnd(); ++it)
        if (it->first != "ATTR_NAME_UNIQUE_ID" && it->first != "ATTR_NAME_OPERATION_NAME")
            out[it->first] = it->second.toString();
    return out;
}

class ReadExpandRebuildInfoTest : public simtest::SimulatedServer {
protected:
    // Discovers the controller and its logical drive; with read, the
    // information reader reads it.
    bool discover(const std::string& logicalDrive, bool read = true) {
        if (!load(scenario(logicalDrive), [] {
                Core::addDeviceClass<Schema::Array>("Schema::Array");
                Core::addDeviceClass<Schema::LogicalDrive>("Schema::LogicalDrive");
            }))
            return false;
        simtest::Devices found = controllers();
        if (found.empty()) return false;
        auto& controller = dynamic_cast<Schema::ArrayController&>(*found.front());
        Operations::DiscoverArray().visit(controller);
        for (const auto& array : simtest::childrenOf<Schema::Array>(controller)) {
            Operations::DiscoverLogicalDrive().visit(dynamic_cast<Schema::Array&>(*array));
            for (const auto& ld : simtest::childrenOf<Schema::LogicalDrive>(*array)) drive = ld;
        }
        if (!drive) return false;
        if (read) Operations::ReadLogicalDriveInfo().visit(logical());
        return true;
    }
    Schema::LogicalDrive& logical() { return dynamic_cast<Schema::LogicalDrive&>(*drive); }
    Core::FilterReturn filter() { return Operations::ReadExpandRebuildInfo().pFilterImpl()->apply(drive); }
    Core::OperationReturn perform() {
        return drive->PerformOperation(
            Common::shared_ptr<Core::DeviceOperation>(new Operations::ReadExpandRebuildInfo()));
    }

    DevicePtr drive;
};

// Each state of the drive gives its row of attributes, on the drive and, in
// the same order, in the result (not the drive's status).
TEST_F(ReadExpandRebuildInfoTest, ProgressByTheDrivesStatus) {
    struct Case {
        const char* name;
        const char* drive;  // the logicalDrives entry
        const char* status;
        Expected want;      // progress attributes, on the drive and in the result
    } cases[] = {
        {"rebuild, one drive of two for fault tolerance",
         R"({"number": 0, "blocks": 3000, "raid": "6", "dataDrives": [0, 1, 2, 3, 5], "blocksPerDrive": 1000,
             "status": 5, "blocksLeft": 500, "rebuildDrives": [3]})",
         "ATTR_VALUE_STATUS_RECOVERING",
         {{"ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE", "75.000000"},  // (2 - 1) x 50 + 50 / 2
          {"ATTR_NAME_REBUILD_PERCENT_COMPLETE", "50.000000"},
          {"ATTR_NAME_BLOCKS_LEFT_TO_REBUILD", "500"}}},
        {"rebuild of more drives than fault tolerance: no fault-tolerance percent",
         R"({"number": 0, "blocks": 3000, "raid": "6", "dataDrives": [0, 1, 2, 3, 5], "blocksPerDrive": 1000,
             "status": 5, "blocksLeft": 500, "rebuildDrives": [1, 3, 5]})",
         "ATTR_VALUE_STATUS_RECOVERING",
         {{"ATTR_NAME_REBUILD_PERCENT_COMPLETE", "50.000000"}, {"ATTR_NAME_BLOCKS_LEFT_TO_REBUILD", "500"}}},
        {"rebuild with nothing left",
         R"({"number": 0, "blocks": 1000, "raid": "1", "dataDrives": [0, 1], "blocksPerDrive": 1000,
             "status": 5, "blocksLeft": 0, "rebuildDrives": [1]})",
         "ATTR_VALUE_STATUS_RECOVERING",
         {{"ATTR_NAME_REBUILD_FAULT_TOLERANCE_PERCENT_COMPLETE", "100.000000"},
          {"ATTR_NAME_REBUILD_PERCENT_COMPLETE", "100.000000"},
          {"ATTR_NAME_BLOCKS_LEFT_TO_REBUILD", "0"}}},
        {"rebuild of a drive without blocks: no percent",
         R"({"number": 0, "blocks": 1000, "raid": "1", "dataDrives": [0, 1], "blocksPerDrive": 0,
             "status": 5, "blocksLeft": 10, "rebuildDrives": [1]})",
         "ATTR_VALUE_STATUS_RECOVERING", {{"ATTR_NAME_BLOCKS_LEFT_TO_REBUILD", "10"}}},
        {"ready for recovery",
         R"({"number": 0, "blocks": 1000, "raid": "1", "dataDrives": [0, 1], "status": 4, "blocksLeft": 1000})",
         "ATTR_VALUE_STATUS_READY_FOR_RECOVERY", {{"ATTR_NAME_REBUILD_PERCENT_COMPLETE", "0.000000"}}},
        {"expanding",
         R"({"number": 0, "blocks": 1000000, "raid": "0", "dataDrives": [0, 1], "status": 10, "blocksLeft": 250000})",
         "ATTR_VALUE_STATUS_EXPANDING",
         {{"ATTR_NAME_EXPAND_PERCENT_COMPLETE", "75.000000"}, {"ATTR_NAME_BLOCKS_LEFT_TO_EXPAND", "250000"}}},
        {"re-keying, blocks left beyond 32 bits",
         R"({"number": 0, "blocks": 20000000000, "raid": "0", "dataDrives": [0, 1], "status": 23,
             "blocksLeft": 5000000000})",
         "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING",
         {{"ATTR_NAME_EXPAND_PERCENT_COMPLETE", "75.000000"}, {"ATTR_NAME_BLOCKS_LEFT_TO_EXPAND", "5000000000"}}},
        {"migrating to encryption",
         R"({"number": 0, "blocks": 1000, "raid": "0", "dataDrives": [0], "status": 22, "blocksLeft": 1000})",
         "ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION",
         {{"ATTR_NAME_EXPAND_PERCENT_COMPLETE", "0.000000"}, {"ATTR_NAME_BLOCKS_LEFT_TO_EXPAND", "1000"}}},
        {"queued for expansion",
         R"({"number": 0, "blocks": 1000, "raid": "0", "dataDrives": [0], "status": 12, "blocksLeft": 600})",
         "ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION", {{"ATTR_NAME_EXPAND_PERCENT_COMPLETE", "0.000000"}}},
        {"interim recovery: the status only",
         R"({"number": 0, "blocks": 1000, "raid": "1", "dataDrives": [0, 1], "status": 3, "blocksLeft": 600})",
         "ATTR_VALUE_STATUS_INTERIM_RECOVERY", {}},
        {"erase in progress: the status only",
         R"({"number": 0, "blocks": 1000, "raid": "0", "dataDrives": [0], "erasing": true, "blocksLeft": 600})",
         "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        drive.reset();
        ASSERT_TRUE(discover(c.drive));
        // Every drive is admitted once its blocks left are known.
        logical().setAttribute(Core::Attribute("ATTR_NAME_BLOCKS_LEFT_TO_EXPAND", "1"));
        ASSERT_TRUE(filter().available);
        Core::OperationReturn result = perform();
        EXPECT_TRUE(result.isSuccess());
        EXPECT_EQ(ReaderTest::valueOf(logical(), "ATTR_NAME_STATUS"), c.status);
        ReaderTest::expectAll(logical(), progress(c.want), "drive");
        Expected inResult = c.want;
        inResult["ATTR_NAME_STATUS"] = "ATTR_VALUE_STATUS_SUCCESS";
        EXPECT_EQ(resultAttributes(result), inResult);
    }
}

// The filter wants the status, the block totals and a blocks-left
// attribute, which the information reader publishes for a drive at work.
TEST_F(ReadExpandRebuildInfoTest, TheFilterAdmitsADriveTheReaderFoundAtWork) {
    ASSERT_TRUE(discover(R"({"number": 0, "blocks": 1000000, "raid": "0", "dataDrives": [0, 1], "status": 10,
                             "blocksLeft": 250000})",
                         false));
    Core::FilterReturn before = filter();
    EXPECT_FALSE(before.available);
    EXPECT_EQ(before.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON"), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    Operations::ReadLogicalDriveInfo().visit(logical());
    EXPECT_TRUE(filter().available);
    // Without one of the totals it does not apply.
    for (const char* name : {"ATTR_NAME_STATUS", "ATTR_NAME_BLOCKS_PER_DRIVE", "ATTR_NAME_USEABLE_BLOCKS"}) {
        SCOPED_TRACE(name);
        Core::AttributeValue kept = logical().getAttribute(name);
        logical().removeAttribute(name);
        EXPECT_FALSE(filter().available);
        logical().setAttribute(Core::Attribute(name, kept));
    }
}

// With the command cache on, each run asks the controller again and keeps
// nothing in the cache: the rebuild moves on between runs, and the
// information reader's own cached reply stays as it was. When the rebuild is
// over, the run leaves no progress behind and the filter no longer applies.
TEST_F(ReadExpandRebuildInfoTest, EachRunAsksTheControllerPastTheCache) {
    CommandCache::setEnabled(true);
    CommandCache::setDeviceCacheEnabled(true);
    ASSERT_TRUE(discover(R"({"number": 0, "blocks": 1000, "raid": "1", "dataDrives": [0, 1], "blocksPerDrive": 1000,
                             "status": 5, "blocksLeft": 1000, "rebuildDrives": [1], "blocksPerStatusRead": 250})"));
    const std::string seen = ReaderTest::valueOf(logical(), "ATTR_NAME_BLOCKS_LEFT_TO_REBUILD");
    ASSERT_NE(seen, "-");
    std::uint64_t left = std::stoull(seen);
    ASSERT_GE(left, 500u);
    Core::OperationReturn result = perform();
    left -= 250;
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_BLOCKS_LEFT_TO_REBUILD"), std::to_string(left));
    EXPECT_EQ(ReaderTest::valueOf(logical(), "ATTR_NAME_BLOCKS_LEFT_TO_REBUILD"), std::to_string(left));
    perform();
    left -= 250;
    EXPECT_EQ(ReaderTest::valueOf(logical(), "ATTR_NAME_BLOCKS_LEFT_TO_REBUILD"), std::to_string(left));
    Operations::ReadLogicalDriveInfo().visit(logical());
    EXPECT_EQ(ReaderTest::valueOf(logical(), "ATTR_NAME_BLOCKS_LEFT_TO_REBUILD"), seen) << "the cached reply";

    // The controller's last answer while at work: 250 left.
    while (left > 250) {
        perform();
        left -= 250;
    }
    ASSERT_EQ(ReaderTest::valueOf(logical(), "ATTR_NAME_BLOCKS_LEFT_TO_REBUILD"), "250");
    ASSERT_TRUE(filter().available) << "the last blocks left still stand";
    Core::OperationReturn finished = perform();
    EXPECT_TRUE(finished.isSuccess());
    EXPECT_EQ(ReaderTest::valueOf(logical(), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    ReaderTest::expectAll(logical(), progress({}), "finished");
    EXPECT_EQ(resultAttributes(finished), (Expected{{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"}}));
    EXPECT_FALSE(filter().available);
}

// A status command that fails ends the run: its failure is the result, the
// progress stays removed and the drive keeps its status.
TEST_F(ReadExpandRebuildInfoTest, AFailedStatusCommandIsTheResult) {
    ASSERT_TRUE(discover(R"({"number": 0, "blocks": 1000, "raid": "1", "dataDrives": [0, 1], "blocksPerDrive": 1000,
                             "status": 5, "blocksLeft": 400, "rebuildDrives": [1]})"));
    ASSERT_EQ(ReaderTest::valueOf(logical(), "ATTR_NAME_REBUILD_PERCENT_COMPLETE"), "60.000000");
    const nlohmann::json fault =
        nlohmann::json::parse(R"({"opcode": "0x26", "bmicOpcode": "0x12", "reply": "checkCondition", "sense": {"key": 5, "asc": "0x24", "ascq": 0}})");
    machine->storage().findAdapter("live")->devices().byName("r4210")->faults.push_back(
        sim::storage::readDeviceFault(sim::ScenarioObject(fault, "fault")));
    Core::OperationReturn result = perform();
    EXPECT_FALSE(result.isSuccess());
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_SENSE_KEY"), "5");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_SCSI_ASC"), "36");
    EXPECT_FALSE(result.hasAttribute("ATTR_NAME_REBUILD_PERCENT_COMPLETE"));
    EXPECT_EQ(ReaderTest::valueOf(logical(), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_RECOVERING");
    ReaderTest::expectAll(logical(), progress({}), "after the failure");
}

TEST(FaultTolerancePercent, OnlyWhileTheRebuildIsWithinTheFaultTolerance) {
    double f = -1;
    EXPECT_TRUE(Operations::faultTolerancePercent(2, 1, 50.0, f));
    EXPECT_DOUBLE_EQ(f, 75.0);
    EXPECT_TRUE(Operations::faultTolerancePercent(3, 3, 90.0, f));
    EXPECT_DOUBLE_EQ(f, 30.0);
    EXPECT_FALSE(Operations::faultTolerancePercent(2, 3, 50.0, f));
    EXPECT_FALSE(Operations::faultTolerancePercent(0, 0, 50.0, f));
}

}  // namespace
