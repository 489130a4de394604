// The controller flash and the write pass-through operations as the start-up
// knows them: made by name from the class list, and the update run's
// controller flash performed that way on a simulated controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../operations/flash/simulated_controller.h"
#include "operation_by_name.h"
#include "sim/storage/microcode_download.h"
#include "varn/commands/controller_firmware_commands.h"
#include "varn/common/scsi_status.h"
#include "varn/core/operation_catalogue.h"
#include "varn/core/operation_class_directory.h"
#include "varn/library/library_classes.h"

namespace {

using librarytest::operationNamed;

// Each name goes the whole way through operationNamed: classes added, catalogue row found,
// operation created by its class. The created object must then report the same name, kind and
// flags as the row, so a class and its row cannot drift apart unnoticed.
TEST(FlashOperationClasses, EachIsListedAndMatchesItsCatalogueRow) {
    for (const char* name : {"OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE",
                             "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE", "OPERATION_WRITE_BMIC_COMMAND",
                             "OPERATION_WRITE_SCSI_COMMAND", "OPERATION_SEND_ATA_COMMAND",
                             "OPERATION_WRITE_TOGGLE_ACTIVE_ROM_IMAGE", "OPERATION_WRITE_SOFT_RESET_ARRAY_CONTROLLER",
                             "OPERATION_WRITE_FLASH_PHYSICAL_DRIVE"}) {
        SCOPED_TRACE(name);
        Common::shared_ptr<Core::DeviceOperation> operation = operationNamed(name);
        ASSERT_TRUE(operation);
        // The row is used without a null check because operationNamed gives null when this same
        // lookup finds nothing, and the assertion above has then already ended the test.
        const Core::OperationClassRow* row = Core::findOperationClass(name);
        EXPECT_EQ(operation->name(), name);
        EXPECT_EQ(operation->type(), row->kind);
        EXPECT_EQ(operation->flags(), row->flags);
    }
}

class UpdateRunControllerFlash : public flashtest::SimulatedController {
protected:
    // The status patterns belong to SCSIStatus itself, not to an object, so ones left by an
    // earlier test would otherwise still apply here.
    void SetUp() override { SCSIStatus::resetStatusPatternsForTesting(); }
};

// The update run's call: the image in memory, no command; then the soft
// reset the run sends through the BMIC pass-through activates it.
TEST_F(UpdateRunControllerFlash, FlashesSegmentByLabelledSegmentAndTheNewVersionRunsAfterTheReset) {
    start();
    device().set("ATTR_NAME_HARDWARE_SECURITY_COMMAND_SUPPORTED", "ATTR_VALUE_HARDWARE_SECURITY_COMMAND_SUPPORTED_TRUE");
    // 2 * 16384 + 100 is 32868 bytes: two full pieces of 16384 and a short one of 100, which
    // matches the three 0xD2 requests expected below.
    std::vector<std::uint8_t> image = sim::storage::makeTestImage("4.20", 2 * 16384 + 100, "R4210");

    Common::shared_ptr<Core::DeviceOperation> flash = operationNamed("OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE");
    ASSERT_TRUE(flash);
    // The address travels as decimal text, so nothing keeps the buffer alive: image must neither
    // go away nor be resized until PerformOperation has returned.
    flash->setArgument(Core::DeviceOperation::makeArgument(
        "ATTR_NAME_BUFFER_ADDRESS", Core::AttributeValue(std::to_string(reinterpret_cast<std::uintptr_t>(image.data()))),
        Core::DeviceOperation::ActionStorageApi));
    flash->setArgument(Core::DeviceOperation::makeArgument("ATTR_NAME_BUFFER_SIZE",
                                                           Core::AttributeValue(std::to_string(image.size())),
                                                           Core::DeviceOperation::ActionStorageApi));
    Core::OperationReturn result = controller->PerformOperation(flash);
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(result.getAttributeString("ATTR_NAME_OPERATION_NAME"), "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE");

    std::vector<std::pair<std::uint8_t, std::uint32_t>> got;
    for (const flashtest::Received& r : received()) got.emplace_back(r.opcode, r.block);
    // The whole list is compared in order, so an extra, missing or swapped request fails. The
    // three 0xD2 entries differ only in the low byte of the block, which counts 1, 2, 3.
    EXPECT_EQ(got, (std::vector<std::pair<std::uint8_t, std::uint32_t>>{{0x98, 0},
                                                                          {0xD3, 0},
                                                                          {0xD2, 0x00000301},
                                                                          {0xD2, 0x00000302},
                                                                          {0xD2, 0x00000303},
                                                                          {0xE3, 0},
                                                                          {0xF7, 0},
                                                                          {0x99, 0}}));
    // The pair holds the running revision first and the pending one second: 4.11 still runs while
    // 4.20 waits.
    EXPECT_EQ(revisions(), std::make_pair(std::string("4.11"), std::string("4.20"))) << "pending until the reset";

    Common::shared_ptr<Core::DeviceOperation> passThrough = operationNamed("OPERATION_WRITE_BMIC_COMMAND");
    ASSERT_TRUE(passThrough);
    SoftResetController reset;
    // The argument carries a BmicCommand pointer, so the derived object is converted before it is
    // wrapped. Only the address is handed over, and reset has to outlive the call.
    BmicCommand* command = &reset;
    passThrough->setArgument(Core::DeviceOperation::makeArgument("ATTR_NAME_BMIC_COMMAND", Core::AttributeValue(command)));
    EXPECT_TRUE(controller->PerformOperation(passThrough).isSuccess());
    // The reset moves 4.20 from pending to running and leaves the pending revision empty.
    EXPECT_EQ(revisions(), std::make_pair(std::string("4.20"), std::string()));
}

}  // namespace
