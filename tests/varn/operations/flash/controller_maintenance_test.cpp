// The active ROM toggle and the controller soft reset on the simulated
// controller: their filters, what the controller received, and what each
// answers when the controller refuses.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "simulated_controller.h"
#include "varn/common/scsi_status.h"
#include "varn/operations/flash/write_soft_reset_array_controller.h"
#include "varn/operations/flash/write_toggle_active_rom_image.h"

namespace {

using Attributes = std::map<std::string, std::string>;

// The results compared here come back through PerformOperation. The unique ID and the operation
// name are dropped so that the rest can be compared as an exact set, in which an extra attribute
// is a failure.
Attributes attributesOf(const Core::OperationReturn& result) {
    Attributes out;
    for (auto it = result.attributesBegin(); it != result.attributesEnd(); ++it)
        if (it->first != "ATTR_NAME_UNIQUE_ID" && it->first != "ATTR_NAME_OPERATION_NAME")
            out[it->first] = it->second.toString();
    return out;
}

class ControllerMaintenance : public flashtest::SimulatedController {
protected:
    void SetUp() override { SCSIStatus::resetStatusPatternsForTesting(); }
    // Asks the operation's filter through check() and performs nothing. An available verdict
    // becomes the word "available", so one string per operation in the case table covers both
    // outcomes.
    std::string reasonOf(Core::DeviceOperation& operation) {
        Core::FilterReturn verdict = operation.pFilterImpl()->check(controller);
        return verdict.available ? "available" : verdict.getAttributeString("ATTR_NAME_UNAVAILABLE_REASON");
    }
};

TEST_F(ControllerMaintenance, Filters) {
    // The attributes are laid over a controller whose status is OK. A missing recovery ROM
    // attribute does not block the toggle, only an explicit FALSE does. Of all these cases, just
    // the pending initiation holds back the reset as well.
    struct Case {
        const char* name;
        Attributes attributes;
        const char* toggle;
        const char* reset;
    } cases[] = {
        {"idle, no recovery ROM reported", {}, "available", "available"},
        {"recovery ROM supported",
         {{"ATTR_NAME_RECOVERY_ROM_SUPPORTED", "ATTR_VALUE_RECOVERY_ROM_SUPPORTED_TRUE"}}, "available", "available"},
        {"no recovery ROM",
         {{"ATTR_NAME_RECOVERY_ROM_SUPPORTED", "ATTR_VALUE_RECOVERY_ROM_SUPPORTED_FALSE"}},
         "ATTR_VALUE_UNAVAILABLE_REASON_RECOVERY_ROM_NOT_SUPPORTED", "available"},
        {"initiation pending", {{"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_PENDING"}},
         "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE", "ATTR_VALUE_UNAVAILABLE_REASON_OFA_ACTIVE"},
        {"initiation delaying", {{"ATTR_NAME_OFA_STATUS", "ATTR_VALUE_OFA_STATUS_INITIATE_DELAYING"}}, "available",
         "available"},
        {"encryption locked",
         {{"ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE"}},
         "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED", "available"},
        {"controller not OK", {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_NOT_OK"}},
         "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK", "available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        // Set before the case's own attributes so that "controller not OK" can overwrite it.
        device().set("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
        for (const auto& [name, value] : c.attributes) device().set(name, value);
        Operations::WriteToggleActiveRomImage toggle;
        Operations::WriteSoftResetArrayController reset;
        EXPECT_EQ(reasonOf(toggle), c.toggle);
        EXPECT_EQ(reasonOf(reset), c.reset);
        TearDown();
    }
}

TEST_F(ControllerMaintenance, TheToggleIsJudgedTheResetIsNot) {
    // BMIC stands for the operation code to be filled in. The search for it is case-sensitive, so
    // it passes over the key "bmicOpcode" and finds the value.
    const char* refusal = R"([{"bmicOpcode": "BMIC", "reply": "checkCondition", "sense": {"key": 5, "asc": "0x20", "ascq": 0}}])";
    // Swaps the four letters for a code: refused("0xFC") yields a fault on "bmicOpcode": "0xFC".
    // It works on a copy, so the template can be used again.
    auto refused = [&](const char* opcode) {
        std::string faults = refusal;
        faults.replace(faults.find("BMIC"), 4, opcode);
        return faults;
    };
    // A refused toggle reports the sense data, with ASC 0x20 as "32", and a failure. A refused
    // reset still reports plain success.
    struct Case {
        const char* name;
        bool toggle;
        std::string faults;
        Attributes want;
    } cases[] = {
        {"toggle", true, "[]", {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"}}},
        {"toggle refused", true, refused("0xFC"),
         {{"ATTR_NAME_SCSI_COMMAND_STATUS", "1"},
          {"ATTR_NAME_SCSI_STATUS", "2"},
          {"ATTR_NAME_SCSI_SENSE_KEY", "5"},
          {"ATTR_NAME_SCSI_ASC", "32"},
          {"ATTR_NAME_SCSI_ASCQ", "0"},
          {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_FAILURE"}}},
        {"reset", false, "[]", {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"}}},
        {"reset refused", false, refused("0x40"), {{"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SUCCESS"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start("", c.faults);
        // The cast gives both branches of the conditional a common type, since pointers to the two
        // operation classes do not convert to each other. The shared pointer takes ownership of
        // whichever was created.
        Common::shared_ptr<Core::DeviceOperation> operation(
            c.toggle ? static_cast<Core::DeviceOperation*>(new Operations::WriteToggleActiveRomImage())
                     : new Operations::WriteSoftResetArrayController());
        EXPECT_EQ(attributesOf(controller->PerformOperation(operation)), c.want);
        std::vector<flashtest::Received> got = received();
        // One command in every case, the refused ones included, so a refusal leads to no retry and
        // no follow-up. It is an ASSERT because got[0] is read next.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].opcode, c.toggle ? 0xFC : 0x40);
        EXPECT_EQ(got[0].block, 0u);
        // Ends this case's controller before the next start(), so received() again holds a single
        // command.
        TearDown();
    }
}

// The soft reset makes a flashed (pending) revision the running one.
TEST_F(ControllerMaintenance, TheSoftResetRunsThePendingRevision) {
    // Starts with a revision already pending, so the test needs no flash first.
    start(R"("pendingFirmwareVersion": "4.30")");
    Common::shared_ptr<Core::DeviceOperation> reset(new Operations::WriteSoftResetArrayController());
    EXPECT_TRUE(controller->PerformOperation(reset).isSuccess());
    // The pending revision has moved to the running place, and the pending place is empty again.
    EXPECT_EQ(revisions(), std::make_pair(std::string("4.30"), std::string()));
}

}  // namespace
