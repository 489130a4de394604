// The SEP flash operation on scripted devices: argument checks, selection,
// the pause around the run, serial and parallel runs, result lists, the
// filter and the reset decision.
#include "varn/operations/flash/write_flash_sep_firmware.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../test_devices.h"
#include "captured_log.h"
#include "download_status_page.h"
#include "fake_clock.h"
#include "varn/common/debug_log.h"
#include "varn/common/scsi_status.h"
#include "varn/operations/settings/write_set_capability_mask.h"
#include "varn/transport/capability_mask.h"

namespace {

using namespace Operations;
using optest::TransportDevice;
using Core::DeviceOperation;
using Args = std::vector<std::pair<std::string, std::string>>;

// Fixture with a small device tree: a root, one array controller and the scripted SEPs a test adds
// below it. A test calls run() and then reads the outcome from four places: flashed for what the
// SEPs received, bmicSent for what the controller received, the captured log, and the fake clock.
class SepFlashOperation : public ::testing::Test {
protected:
    void SetUp() override {
        // The debug log is shared by the whole process, so it is reset before this test's stream
        // is added and again in TearDown. The message counts then cover a single test.
        Common::resetDebugLogForTesting();
        log = std::make_shared<testsupport::CapturedLog>();
        Common::addDebugOutputStream(2, log);
        controller = optest::make<TransportDevice>("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "AC:1");
        controller->set("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
        controller->set("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_GONTRA");
        controller->set("ATTR_NAME_FIRMWARE_VERSION", "1.00");
        ASSERT_TRUE(root->AddDevice(controller));  // a device finds itself in the tree through its parent
    }
    void TearDown() override {
        Common::resetDebugLogForTesting();
        // anySepFlash is a static that some tests turn off. Without this reset it would stay off
        // for the tests that follow, and FilterVerdicts starts by expecting it on.
        Operations::resetCapabilityMaskForTesting();
    }

    // Adds a SEP below the controller and scripts its answers. The default product ID is padded
    // with blanks to 16 characters, the width of the product field in SCSI INQUIRY data, and the
    // tests that select by product pass the same padded text.
    Common::shared_ptr<TransportDevice> addSep(const std::string& id, const char* product = "KV SRV G9 BP 1  ",
                                               const char* revision = "1.00") {
        auto sep = optest::make<TransportDevice>("ATTR_VALUE_TYPE_SEP", id);
        sep->set("ATTR_NAME_UNIQUE_ID", id);
        sep->set("ATTR_NAME_PRODUCT_ID", product);
        sep->set("ATTR_NAME_FIRMWARE_REVISION", revision);
        // The first SEP gets number 20, the second 21 and so on. Ids such as S:21 therefore agree
        // with the device number as long as a test adds its SEPs in order from S:20, which the
        // checks of the identify command rely on.
        sep->set("ATTR_NAME_DEVICE_NUMBER", std::to_string(seps.size() + 20));
        // The callback is stored in the SEP itself, so capturing the shared pointer would make the
        // SEP own itself and never be freed. The raw pointer stays valid while the SEP that holds
        // the callback lives.
        TransportDevice* raw = sep.get();
        sep->scsiAnswer = [this, raw](Interface::SysMod::Command::SCSIRequest& r) {
            // Every download is saved.
            if (flashtest::isDownloadStatusRead(r)) return flashtest::answerDownloadStatus(r, 0x13);
            std::lock_guard<std::mutex> hold(flashedLock);  // parallel runs send from several threads
            // Status reads have already returned above and leave no entry. CDB byte 1 is the WRITE
            // BUFFER mode, and 0Fh is the activation, so it is recorded as "S:20 reset" and a
            // piece of the image as "S:20". A refused command is recorded too, because the verdict
            // comes after this line.
            flashed.push_back(raw->getAttributeString("ATTR_NAME_UNIQUE_ID") + (r.cdb[1] == 0x0F ? " reset" : ""));
            return !failing(raw);
        };
        // An ASSERT macro returns without a value and so compiles only in void functions; this one
        // returns the SEP.
        EXPECT_TRUE(controller->AddDevice(sep));
        seps.push_back(sep);
        return sep;
    }
    // Asked again at every recorded command, so a test can replace it after addSep and the
    // existing SEPs follow. True makes the SEP refuse the command.
    std::function<bool(TransportDevice*)> failing = [](TransportDevice*) { return false; };

    // Performs one flash on the device with a new operation, so no argument carries over from an
    // earlier call. The tag applies to the ids alone; the image and the other arguments go in as
    // ActionStorageApi whatever the caller passes.
    Core::OperationReturn run(Core::Device& device, const Args& args,
                              const std::vector<std::string>& ids = {}, DeviceOperation::EnAction tag = DeviceOperation::ActionStorageApi) {
        WriteFlashSEPFirmware operation;
        operation.setClock(clock);
        const auto tagged = DeviceOperation::ActionStorageApi;
        // The image travels as its address in decimal text, not as bytes. It must not be resized
        // between this line and the end of visit, or the operation would read from the old place.
        operation.setArgument(DeviceOperation::makeArgument(
            "ATTR_NAME_BUFFER_ADDRESS", Core::AttributeValue(std::to_string(reinterpret_cast<std::uintptr_t>(image.data()))), tagged));
        operation.setArgument(DeviceOperation::makeArgument("ATTR_NAME_BUFFER_SIZE", Core::AttributeValue(std::to_string(image.size())), tagged));
        for (const auto& [name, value] : args)
            operation.setArgument(DeviceOperation::makeArgument(name, Core::AttributeValue(value), tagged));
        // Several ids go in as separate arguments of the same name. They add up instead of
        // replacing one another, which is how the selection test names four at once.
        for (const std::string& id : ids)
            operation.setArgument(DeviceOperation::makeArgument("ATTR_NAME_UNIQUE_ID", Core::AttributeValue(id), tag));
        return operation.visit(device);
    }
    // Controller commands as (opcode, block).
    std::vector<std::pair<int, std::uint32_t>> controllerCommands() {
        std::vector<std::pair<int, std::uint32_t>> out;
        // The identify carries the device number in the top byte of the block: device 21 gives 21
        // << 24, or 0x15000000.
        for (const BMICRequest& r : controller->bmicSent) out.emplace_back(r.opcode, r.block);
        return out;
    }

    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(5000, 0x5A);
    testsupport::FakeClock clock;
    std::shared_ptr<testsupport::CapturedLog> log;
    Common::shared_ptr<optest::PlainDevice> root = optest::make<optest::PlainDevice>("ATTR_VALUE_TYPE_MOD_ROOT", "root");
    Common::shared_ptr<TransportDevice> controller;
    std::vector<Common::shared_ptr<TransportDevice>> seps;
    // One entry per recorded command in order of arrival. Serial runs compare the whole sequence;
    // in a parallel run the order depends on the threads, so only the number of entries is
    // compared.
    std::vector<std::string> flashed;
    std::mutex flashedLock;
};

const Args kUpdateRun = {{"ATTR_NAME_FLASH_TYPE", "ATTR_VALUE_FLASH_TYPE_SERIAL"},
                         {"ATTR_NAME_RESET_SEP", "ATTR_VALUE_RESET_SEP_FALSE"}};

TEST_F(SepFlashOperation, TheUpdateRunsCallPausesFlashesOneSepAndResumes) {
    addSep("S:20");
    addSep("S:21");
    // S:20 is present but not named, so an entry for it in flashed would mean that the selection
    // leaks to its neighbours. With the one selected SEP flashed, the result is a plain success
    // and not a list.
    Core::OperationReturn result = run(*controller, kUpdateRun, {"S:21"});
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(flashed, (std::vector<std::string>{"S:21", "S:21"})) << "5000 bytes: two pieces, no reset";
    // The identify captures the SEP's identity for its rediscovery.
    EXPECT_EQ(controllerCommands(),
              (std::vector<std::pair<int, std::uint32_t>>{{0x98, 1}, {0x15, 21u << 24}, {0x99, 0}}));

    // A failed download: the list holds the job's result; the resume still goes.
    controller->bmicSent.clear();
    // From here every SEP refuses its first piece of the image.
    failing = [](TransportDevice*) { return true; };
    result = run(*controller, kUpdateRun, {"S:20"});
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OPERATION_RETURN_LIST");
    auto list = result.getAttribute("ATTR_NAME_OPERATION_RETURN_LIST").asOperationReturnList();
    // ASSERT and not EXPECT, because front() on an empty list is undefined.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list.front().isSuccess());
    EXPECT_EQ(list.front().getAttributeString("ATTR_NAME_UNIQUE_ID"), "S:20");
    // The same three commands as after a success, now for device 20. The closing 0x99 matters most
    // here: if a failure skipped it, the controller would be left paused.
    EXPECT_EQ(controllerCommands(),
              (std::vector<std::pair<int, std::uint32_t>>{{0x98, 1}, {0x15, 20u << 24}, {0x99, 0}}));
}

TEST_F(SepFlashOperation, ArgumentsAreCheckedBeforeAnythingIsSent) {
    addSep("S:20");
    // An empty argument marks the row whose refusal names no argument; the loop then checks the
    // failure reason instead. The row with UNKNOWN shows that this product counts as no selection
    // at all.
    struct Case {
        const char* what;
        Args args;
        std::vector<std::string> ids;
        const char* status;
        const char* argument;
    } cases[] = {
        {"no selection", {}, {}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING", "ATTR_NAME_UNIQUE_ID"},
        {"UNKNOWN alone", {{"ATTR_NAME_PRODUCT_ID", "UNKNOWN"}}, {}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING",
         "ATTR_NAME_UNIQUE_ID"},
        {"an id below no one", {}, {"S:99"}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_UNIQUE_ID"},
        {"a size of 0", {{"ATTR_NAME_BUFFER_SIZE", "0"}}, {"S:20"}, "ATTR_VALUE_STATUS_ARGUMENT_INVALID",
         "ATTR_NAME_BUFFER_SIZE"},
        {"ids and a product", {{"ATTR_NAME_PRODUCT_ID", "KV SRV G9 BP 1  "}}, {"S:20"}, "ATTR_VALUE_STATUS_FAILURE",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // run() is not used because it sets the buffer size from the image itself, while one row
        // has to supply its own size of 0.
        WriteFlashSEPFirmware operation;
        operation.setClock(clock);
        Args args = c.args;
        args.insert(args.begin(), {"ATTR_NAME_BUFFER_ADDRESS", std::to_string(reinterpret_cast<std::uintptr_t>(image.data()))});
        // The default size is added just where the row gives none, so the row with "0" reaches the
        // operation with that value alone.
        if (std::none_of(args.begin(), args.end(), [](auto& a) { return a.first == "ATTR_NAME_BUFFER_SIZE"; }))
            args.push_back({"ATTR_NAME_BUFFER_SIZE", "5000"});
        for (const auto& [name, value] : args)
            operation.setArgument(DeviceOperation::makeArgument(name, Core::AttributeValue(value), DeviceOperation::ActionStorageApi));
        for (const std::string& id : c.ids)
            operation.setArgument(DeviceOperation::makeArgument("ATTR_NAME_UNIQUE_ID", Core::AttributeValue(id), DeviceOperation::ActionStorageApi));
        Core::OperationReturn result = operation.visit(*controller);
        EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), c.status);
        if (*c.argument != '\0') {
            EXPECT_EQ(result.getAttributeString("ATTR_NAME_ARGUMENT_NAME"), c.argument);
        } else {
            EXPECT_EQ(result.getAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"),
                      "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_ARGUMENT_COMBINATION");
        }
        EXPECT_TRUE(flashed.empty());
        // Not even the pause may have gone out: a refusal after it would need a resume.
        EXPECT_TRUE(controller->bmicSent.empty());
    }
}

TEST_F(SepFlashOperation, SelectionTakesEachSepOnceInItsOrderAndListsTheOnesTheTablesRefuse) {
    addSep("S:20");
    addSep("S:21", "KV DSHELF 12 LFF", "1.00");  // below its minimum of 1.2
    addSep("S:22");
    // With the switch off, a product missing from the tables is refused, which S:23 needs for its
    // reason below.
    Core::CapabilityMask::anySepFlash = false;
    addSep("S:23", "NOT A LISTED SEP");

    Core::OperationReturn result = run(*controller, kUpdateRun, {"S:22", "S:21", "S:22", "S:23"});
    EXPECT_EQ(flashed, (std::vector<std::string>{"S:22", "S:22"})) << "named twice, flashed once";
    // One refused SEP is enough to turn the result into a list, even though S:22 was flashed. The
    // list holds the two refusals and no entry for the success.
    ASSERT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OPERATION_RETURN_LIST");
    auto list = result.getAttribute("ATTR_NAME_OPERATION_RETURN_LIST").asOperationReturnList();
    std::vector<std::string> reasons;
    for (const auto& r : list) reasons.push_back(r.getAttributeString("ATTR_NAME_UNIQUE_ID") + " " +
                                                 r.getAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"));
    EXPECT_EQ(reasons, (std::vector<std::string>{
                           "S:21 ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION",
                           "S:23 ATTR_VALUE_UNAVAILABLE_REASON_SEP_NOT_FLASHABLE"}));

    flashed.clear();
    // Same call as a working one except for the tag on the id, so the empty record can come from
    // the tag alone.
    run(*controller, kUpdateRun, {"S:20"}, DeviceOperation::ActionNone);
    EXPECT_TRUE(flashed.empty()) << "entries with another tag select nothing";

    // By product: every SEP of the key, the highest active-path box first.
    flashed.clear();
    // seps[0] is S:20 and seps[2] is S:22. S:22 was added later but has the higher box, 3 against
    // 1, so the expected order differs from the order in the tree.
    seps[0]->set("ATTR_NAME_ACTIVE_PATH_BOX", "1");
    seps[2]->set("ATTR_NAME_ACTIVE_PATH_BOX", "3");
    result = run(*controller, {{"ATTR_NAME_PRODUCT_ID", "KV SRV G9 BP 1  "}, {"ATTR_NAME_RESET_SEP", "NO"}});
    // S:21 and S:23 have other products. They are not selected, so their refusals do not appear
    // and the result is a plain success.
    EXPECT_TRUE(result.isSuccess());
    // No flash type is given, and both pieces of S:22 still come before the first of S:20: the
    // SEPs are flashed one after the other.
    EXPECT_EQ(flashed, (std::vector<std::string>{"S:22", "S:22", "S:20", "S:20"}));
}

TEST_F(SepFlashOperation, ParallelRunsJoinInBatches) {
    // 100 bytes fit in one piece, so 20 SEPs must leave exactly 20 entries.
    image.resize(100);
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) ids.push_back(addSep("S:" + std::to_string(20 + i))->getAttributeString("ATTR_NAME_UNIQUE_ID"));
    // A join comes whenever a batch is full. With 20 SEPs, batches of 8 join after the 8th and
    // 16th, and the remaining 4 are left to the last join. Batches of 1 join 20 times, and 0 turns
    // batching off. Without the argument there is one join, so the default batch lies between 11
    // and 20.
    struct Case {
        const char* batch;
        int joins;
    } cases[] = {{"8", 2}, {"0", 0}, {"1", 20}, {nullptr, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batch ? c.batch : "none");
        // The rounds share the fixture, so the record and the log are emptied or the counts would
        // add up.
        flashed.clear();
        log->text.clear();
        Args args = {{"ATTR_NAME_FLASH_TYPE", "ATTR_VALUE_FLASH_TYPE_PARALLEL"}, {"ATTR_NAME_RESET_SEP", "NO"}};
        if (c.batch) args.push_back({"ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE", c.batch});
        EXPECT_TRUE(run(*controller, args, ids).isSuccess());
        EXPECT_EQ(flashed.size(), 20u);
        EXPECT_EQ(log->count("Parallel flash started"), 1);
        EXPECT_EQ(log->count("Waiting for a batch of"), c.joins) << "joins before the last";
    }
}

TEST_F(SepFlashOperation, WithResetTheSerialRunWaitsRescansAndCountsASepThatDoesNotReturn) {
    addSep("S:20");
    controller->set("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OSKEL_ULVANE");
    controller->set("ATTR_NAME_FIRMWARE_VERSION", "1.60");
    const std::uint64_t start = clock.monotonicMs();
    // RESET_SEP is not given, and the reset goes out all the same. The delay is in seconds: 30
    // must show up as 30000 ms on the fake clock.
    Core::OperationReturn result = run(*controller, {{"ATTR_NAME_RESCAN_DELAY", "30"}}, {"S:20"});
    EXPECT_EQ(flashed, (std::vector<std::string>{"S:20", "S:20", "S:20 reset"}));
    EXPECT_GE(clock.monotonicMs() - start, 30000u);
    EXPECT_LT(clock.monotonicMs() - start, 31000u) << "the rescan delay replaces the product's 135 s";
    // These are commands to the controller, not to the SEP: the rescan goes through it.
    ASSERT_FALSE(controller->scsiSent.empty());
    EXPECT_EQ(log->count("Scanning for the devices"), 1);
    // A scripted controller lists no SEPs: the SEP is not found again.
    ASSERT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OPERATION_RETURN_LIST");
    auto list = result.getAttribute("ATTR_NAME_OPERATION_RETURN_LIST").asOperationReturnList();
    // The SEP accepted both pieces and the reset, yet the run reports a failure, because a SEP
    // counts as done only once it is found again.
    EXPECT_EQ(list.front().getAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"),
              ATTR_VALUE_OPERATION_FAILURE_REASON_DEVICE_NOT_FOUND_AFTER_RESET);
}

TEST(SepFlashReset, ShouldResetAfterFlash) {
    // Packs the given statuses into a result of the kind that a run over several SEPs returns.
    auto listOf = [](std::vector<const char*> statuses) {
        Common::list<Core::OperationReturn> list;
        for (const char* s : statuses) list.push_back(Core::OperationReturn(s));
        Core::OperationReturn r("ATTR_VALUE_STATUS_OPERATION_RETURN_LIST");
        r.setAttribute(Core::Attribute("ATTR_NAME_OPERATION_RETURN_LIST", Core::AttributeValue(list)));
        return r;
    };
    const char* flashError = "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR";
    // A success resets with mode 0xEF but not with 0x0E. A flash error resets only when the
    // backplane flag is 1, and any other failure does not. A list follows the same rule when all
    // its entries are flash errors; a single other failure stops the reset, and an empty list has
    // nothing to stop it.
    struct Case {
        std::uint8_t mode, backplane;
        Core::OperationReturn result;
        bool want;
    } cases[] = {
        {0xEF, 0, Core::OperationReturn(), true},
        {0x0E, 1, Core::OperationReturn(), false},
        {0xEF, 0, Core::OperationReturn(flashError), false},
        {0xEF, 1, Core::OperationReturn(flashError), true},
        {0xEF, 1, Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE"), false},
        {0xEF, 1, listOf({flashError, flashError}), true},
        {0xEF, 1, listOf({flashError, "ATTR_VALUE_STATUS_FAILURE"}), false},
        {0xEF, 1, listOf({}), true},
    };
    for (const Case& c : cases) {
        FlashProductInfo record;
        record.mode = c.mode;
        record.backplaneFlag = c.backplane;
        // The casts to int make the message show numbers; a uint8_t would be printed as a
        // character.
        EXPECT_EQ(shouldResetAfterFlash(record, c.result), c.want) << int(c.mode) << " " << int(c.backplane) << " "
                                                                  << c.result.getAttributeString("ATTR_NAME_STATUS");
    }
}

TEST_F(SepFlashOperation, FilterVerdicts) {
    auto sep = addSep("S:20");
    // Folds the verdict into one string, so that a row can expect either "available" or a reason.
    auto reason = [](Common::shared_ptr<Core::Device> device) {
        WriteFlashSEPFirmware operation;
        Core::FilterReturn verdict = operation.pFilterImpl()->check(device);
        return verdict.available ? std::string("available") : verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON");
    };
    // Rows at the edge of a minimum: KIRROW needs 1.54 and model A 1.72, while OEM1 passes even at
    // 0.00. The model A rows use a family of "OTHER" so that the name alone decides.
    struct Case {
        const char* family;
        const char* name;
        const char* version;
        const char* want;
    } controllers[] = {
        {"ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OEM1", "", "0.00", "available"},
        {"ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KIRROW", "", "1.53", "ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE"},
        {"ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KIRROW", "", "1.54", "available"},
        {"OTHER", kSepFlashControllerModelA, "1.72", "available"},
        {"OTHER", kSepFlashControllerModelA, "1.71", "ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE"},
    };
    for (const Case& c : controllers) {
        controller->set("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", c.family);
        controller->set("ATTR_NAME_CONTROLLER_NAME", c.name);
        controller->set("ATTR_NAME_FIRMWARE_VERSION", c.version);
        EXPECT_EQ(reason(sep), c.want) << c.family << " " << c.version;
        // The filter also accepts the controller itself as the device and must give the same
        // verdict as for the SEP below it.
        EXPECT_EQ(reason(controller), c.want) << c.family << " " << c.version;
    }

    // The any-SEP switch decides whether an unlisted SEP can be flashed.
    controller->set("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_OEM1");
    sep->set("ATTR_NAME_PRODUCT_ID", "NOT A LISTED SEP");
    EXPECT_EQ(reason(sep), "available");
    Core::CapabilityMask::anySepFlash = false;
    // The two reasons differ for the same state: the SEP is told that it is not flashable, while
    // the controller above it reports a SEP below the minimum revision.
    EXPECT_EQ(reason(sep), "ATTR_VALUE_UNAVAILABLE_REASON_SEP_NOT_FLASHABLE");
    EXPECT_EQ(reason(controller), "ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION");

    auto adapter = optest::make<TransportDevice>("ATTR_VALUE_TYPE_HBA", "HBA:1");
    ASSERT_TRUE(root->AddDevice(adapter));
    auto behind = optest::make<TransportDevice>("ATTR_VALUE_TYPE_SEP", "S:30");
    behind->set("ATTR_NAME_PRODUCT_ID", "KV SRV G9 BP 1  ");
    behind->set("ATTR_NAME_FIRMWARE_REVISION", "1.00");
    ASSERT_TRUE(adapter->AddDevice(behind));
    // The product is a listed one, so the switch, still off, plays no part. What refuses this SEP
    // is the adapter without a CSMI type, and setting the type on the next line is enough to
    // change the verdict.
    EXPECT_EQ(reason(behind), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    adapter->set("ATTR_NAME_ADAPTER_TYPE", "ATTR_VALUE_ADAPTER_TYPE_CSMI_HBA");
    EXPECT_EQ(reason(behind), "available");
}

}  // namespace
