/*
 * Publishes which port modes a controller supports and the mode it is in, then asks the controller
 * for its parameters to learn the requested mode. The identify reply decides the first part and
 * whether the command is sent at all. The large write bypass threshold needs both a feature page
 * and the command's reply. A mixed-mode controller leaves before the requested mode is read.
 */
#include "varn/operations/readers/controller_mode_support.h"

#include "varn/commands/controller_info_commands.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/operation_return.h"
#include "varn/operations/readers/controller_firmware_versions.h"
#include "varn/operations/readers/controller_reader_support.h"

namespace Operations {

namespace {
constexpr std::size_t kFlags = 184;               // bit 25 HBA mode supported
constexpr std::size_t kHbaModeByte = 237;
constexpr std::size_t kSecondExtendedFlags = 286;  // bit 5 Pellor, bit 12 mixed
constexpr std::size_t kControllerMode = 292;
constexpr std::size_t kHbaModeRequest = 123;       // parameters reply
constexpr std::size_t kBypassThreshold = 224;      // parameters reply, dword
constexpr std::uint32_t kDefaultBypassThreshold = 65;

void setMode(Schema::ArrayController& controller, const char* value) {
    controller.setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_MODE", value));
}
}  // namespace

void publishControllerModeSupport(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                  Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    bool hba = replyDwordBit(identify, kFlags, 25);
    // Bits 5 and 12 count only when the reply declares the dword at 286 valid; otherwise both
    // modes are published as unsupported.
    bool extended = hasSecondExtendedControllerFlags(identify);
    bool pellor = extended && replyDwordBit(identify, kSecondExtendedFlags, 5);
    bool mixed = extended && replyDwordBit(identify, kSecondExtendedFlags, 12);
    setYesNo(controller, "ATTR_NAME_HBA_MODE_SUPPORTED", hba);
    setYesNo(controller, "ATTR_NAME_PELLOR_MODE_SUPPORTED", pellor);
    setYesNo(controller, "ATTR_NAME_HBA_MIXED_MODE_SUPPORTED", mixed);

    // Mixed support wins over the mode byte at 292, which is then not read. When neither branch
    // applies, the mode attribute is left untouched.
    if (mixed) {
        setMode(controller, "ATTR_VALUE_CONTROLLER_MODE_MIXED");
    } else if (Schema::ArrayController::IsControllerModeReported(identify)) {
        switch (Schema::replyByte(identify, kControllerMode)) {
        case 0: setMode(controller, "ATTR_VALUE_CONTROLLER_MODE_VOREL"); break;
        case 1: setMode(controller, "ATTR_VALUE_CONTROLLER_MODE_HBA"); break;
        // An unknown mode ends the step here, before the command is sent, so the threshold and
        // requested mode are not updated.
        default: setMode(controller, "ATTR_VALUE_CONTROLLER_MODE_UNKNOWN"); return;
        }
    }
    if (!hba && !pellor && !mixed) return;

    // The parameters' outcome stays out of the operation's result.
    SenseControllerParameters command;
    Core::OperationReturn own;
    if (!publishCommandStatus(command, &controller, own)) return;
    // This is a view into the command's own buffer, so command must stay alive as long as
    // parameters is used.
    Schema::ReplyBytes parameters(command.data(), command.dataLength());

    bool thresholdSupported = false;
    if (featurePagesInUse) {
        Schema::ReplyBytes page = Schema::ArrayController::FindFeaturePage(featurePages, 1, 1);
        thresholdSupported = pageLength(page) > 0 && replyBit(page, 4, 3);
    }
    setYesNo(controller, "ATTR_NAME_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SUPPORTED", thresholdSupported);
    if (thresholdSupported) {
        std::uint32_t threshold = Schema::replyDword(parameters, kBypassThreshold);
        controller.setAttribute(Core::Attribute("ATTR_NAME_LARGE_WRITE_CACHE_BYPASS_THRESHOLD_SIZE",
                                                Core::AttributeValue(threshold == 0 ? kDefaultBypassThreshold
                                                                                    : threshold)));
    }
    if (mixed) return;

    std::uint8_t request = Schema::replyByte(parameters, kHbaModeRequest);
    // The whole bytes are compared, so a difference in any bit counts as a change, not just bits 2
    // and 3.
    setYesNo(controller, "ATTR_NAME_HBA_MODE_CHANGED", Schema::replyByte(identify, kHbaModeByte) != request);
    if (pellor) {
        setYesNo(controller, "ATTR_NAME_HBA_MODE_ENABLED", (request & 0x08) != 0);
        setYesNo(controller, "ATTR_NAME_HBA_MIXED_MODE_ENABLED", (request & 0x04) != 0);
        const char* pending = "ATTR_VALUE_PENDING_CONTROLLER_MODE_UNKNOWN";
        // Bit 3 alone (0x08) is pending HBA and neither bit is pending RAID; 0x04 and 0x0C keep
        // the unknown value.
        if ((request & 0x0C) == 0x08) pending = "ATTR_VALUE_PENDING_CONTROLLER_MODE_HBA";
        else if ((request & 0x0C) == 0x00) pending = "ATTR_VALUE_PENDING_CONTROLLER_MODE_VOREL";
        controller.setAttribute(Core::Attribute("ATTR_NAME_PENDING_CONTROLLER_MODE", pending));
    } else {
        // Here hba is the one mode supported, since the earlier returns and the branch above took
        // the others; either bit then means enabled.
        setYesNo(controller, "ATTR_NAME_HBA_MODE_ENABLED", (request & 0x0C) != 0);
    }
}

}  // namespace Operations
