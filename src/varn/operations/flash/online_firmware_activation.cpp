/*
 * Runs one online firmware activation step on an array controller and reports the controller's
 * verdict. onlineFirmwareActivation picks the step by its text; validate, initiate and softReset
 * pass the usable gate, send their command and hand the returned block to decodeReply, which
 * publishes refusal reasons. The shared OperationReturn carries the outcome through these stages,
 * so a failed command is never decoded. A refusal is told by the reasons attribute and not by the
 * status.
 */
#include "varn/operations/flash/online_firmware_activation.h"

#include <array>

#include "varn/commands/controller_firmware_commands.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/list.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {
namespace {

constexpr const char* kReasonName = "ATTR_NAME_VALIDATE_FAILURE_REASON";

// Bits 0-7 of byte 1, then bits 0-5 of byte 2.
constexpr std::array<const char*, 14> kRefusalReasons = {
    "ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_NOT_ENABLED",
    "ATTR_VALUE_VALIDATE_FAILURE_REASON_UNSUPPORTED_PHYSICAL_CONFIG",
    "ATTR_VALUE_VALIDATE_FAILURE_REASON_UNSUPPORTED_LOGICAL_CONFIG",
    "ATTR_VALUE_VALIDATE_FAILURE_REASON_UNSUPPORTED_FEATURE",
    "ATTR_VALUE_VALIDATE_FAILURE_REASON_PROHIBITED_CONTROLLER_STATE",
    "ATTR_VALUE_VALIDATE_FAILURE_REASON_UNINTERRUPTIBLE_PROCESS",
    "ATTR_VALUE_VALIDATE_FAILURE_REASON_INCOMPATIBLE_HEADER_VERSION",
    "ATTR_VALUE_VALIDATE_FAILURE_REASON_COMPONENT_REQUIRES_REBOOT",
    "ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_INCOMPATIBLE",
    "ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_UNDEFINED",
    "ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_RUNNING",
    "ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_FAILED_INIT",
    "ATTR_VALUE_VALIDATE_FAILURE_REASON_NOT_CAPABLE",
    "ATTR_VALUE_VALIDATE_FAILURE_REASON_INVALID_HEADER",
};

// Publishes the reasons as one list attribute, even when the list is empty: a refusal without a
// named bit still has to show.
void publishReasons(Core::OperationReturn& result, const std::vector<std::string>& reasons) {
    Common::list<Core::AttributeValue> list;
    for (const std::string& reason : reasons) list.push_back(Core::AttributeValue(reason));
    publishAttribute(&result, Core::Attribute(kReasonName, Core::AttributeValue(list)), true);
}

// Whether the controller can activate at all; when not, the reason is in
// the result and nothing is to be sent.
bool usable(Schema::ArrayController& controller, Core::OperationReturn& result) {
    // Support is tested before enablement, so a controller that has neither reports just the
    // missing support.
    if (!controller.isTrue("ATTR_NAME_CONTROLLER_OFA_SUPPORTED")) {
        publishReasons(result, {"ATTR_VALUE_VALIDATE_FAILURE_REASON_OFA_NOT_SUPPORTED"});
        return false;
    }
    if (!controller.isTrue("ATTR_NAME_CONTROLLER_OFA_ENABLED")) {
        publishReasons(result, {"ATTR_VALUE_VALIDATE_FAILURE_REASON_DRIVER_NOT_LOADED"});
        return false;
    }
    return true;
}

// The controller's answer in a returned block, once the command succeeded.
void decodeReply(const std::uint8_t* block, std::size_t length, Core::OperationReturn& result) {
    // After a failed command the block holds no verdict, and its bytes must not be read as
    // reasons.
    if (!result.isSuccess()) return;
    OFAVerdict verdict = ofaVerdict(block, length);
    if (!verdict.accepted) publishReasons(result, ofaRefusalReasons(verdict.reasons));
}

Core::OperationReturn validate(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    if (!usable(controller, result)) return result;
    SenseOFAValidate command;
    publishCommandStatus(command, &controller, result);
    decodeReply(command.data(), command.dataLength(), result);
    return result;
}

Core::OperationReturn initiate(const Core::DeviceOperation& operation, Schema::ArrayController& controller) {
    Core::OperationReturn result;
    if (!usable(controller, result)) return result;
    OFABlock block = ofaInitiateBlock(ofaInitiateDelay(operation));
    SetOFAInitiate command(block);
    publishCommandStatus(command, &controller, result);
    decodeReply(command.data(), command.dataLength(), result);
    return result;
}

// Works without the usable gate, so an abort is sent whatever the controller's attributes say. The
// command only sends data, so there is no block to decode and the command status is the whole
// answer.
Core::OperationReturn abort(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    OFABlock block{};
    SetOFAAbort command(block);
    publishCommandStatus(command, &controller, result);
    return result;
}

Core::OperationReturn softReset(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    if (!usable(controller, result)) return result;
    // Unlike the refusals in usable, a missing soft reset support makes the operation itself fail.
    if (!controller.isTrue("ATTR_NAME_CONTROLLER_OFA_SOFT_RESET_SUPPORTED")) {
        failOperation(result, ATTR_VALUE_STATUS_FAILED, "ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED");
        return result;
    }
    OFABlock block{};
    SetOFASoftReset command(block);
    publishCommandStatus(command, &controller, result);
    decodeReply(command.data(), command.dataLength(), result);
    return result;
}

}  // namespace

std::vector<std::string> ofaRefusalReasons(std::uint16_t reasonBits) {
    std::vector<std::string> reasons;
    // The bit number is the table index, so the order of the table is fixed. 0x0101 gives
    // OFA_NOT_ENABLED (bit 0) and OFA_INCOMPATIBLE (bit 8), in that order; 0x4000 gives an empty
    // list.
    for (std::size_t bit = 0; bit < kRefusalReasons.size(); ++bit)
        if (reasonBits & (1u << bit)) reasons.emplace_back(kRefusalReasons[bit]);
    return reasons;
}

std::uint16_t ofaInitiateDelay(const Core::DeviceOperation& operation) {
    if (!operation.hasArgument("ATTR_NAME_OFA_INITIATE_DELAY")) return 0;
    // The cast to unsigned lets one upper test cover both ends: -1 becomes 4294967295 and is cut
    // to 65535, as is 70000, while 300 stays 300.
    auto delay = static_cast<std::uint32_t>(Common::stringToInt(operation.getArgument("ATTR_NAME_OFA_INITIATE_DELAY")));
    return static_cast<std::uint16_t>(delay > 0xFFFF ? 0xFFFF : delay);
}

Core::OperationReturn onlineFirmwareActivation(const std::string& command, const Core::DeviceOperation& operation,
                                               Schema::ArrayController& controller) {
    if (command == "ATTR_VALUE_CMD_OFA_VALIDATE") return validate(controller);
    if (command == "ATTR_VALUE_CMD_OFA_INITIATE") return initiate(operation, controller);
    if (command == "ATTR_VALUE_CMD_OFA_ABORT") return abort(controller);
    // Any text other than the three above ends in a soft reset, so the caller has to check the
    // command first.
    return softReset(controller);
}

}  // namespace Operations
