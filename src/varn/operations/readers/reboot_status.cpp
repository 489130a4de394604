/*
 * Works out why a controller needs a reboot and whether it must be a cold one. publishRebootStatus
 * merges flag bits from the identify reply, attributes already on the controller and a live
 * out-of-band query into booleans, then turns a table of them into the published list. It reads
 * those attributes as they stand, so whatever sets them has to run earlier.
 */
#include "varn/operations/readers/reboot_status.h"

#include "varn/commands/bmic_command_classes.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/list.h"
#include "varn/operations/readers/controller_reader_support.h"

namespace Operations {

namespace {

constexpr std::size_t kRebootReasons = 527;
constexpr const char* kPrefix = "ATTR_VALUE_CONTROLLER_REBOOT_STATUS_";

// Uses a result of its own, so a failed command counts as unchanged and never reaches the caller.
bool outOfBandSettingsChanged(Schema::ArrayController& controller) {
    SenseOOBMessageInterface command;
    Core::OperationReturn own;
    publishCommandStatus(command, &controller, own);
    if (!own.isSuccess()) return false;
    Schema::ReplyBytes reply(command.data(), command.dataLength());
    // Active bytes 1, 0, 2 against pending 1, 0, 3 differ at i = 2, where byte 2 is compared with
    // byte 6. Bytes 3 and 7 are not compared.
    for (std::size_t i = 0; i < 3; ++i)
        if (Schema::replyByte(reply, i) != Schema::replyByte(reply, i + 4)) return true;
    return false;
}

}  // namespace

void publishRebootStatus(Schema::ArrayController& controller, Schema::ReplyBytes identify) {
    controller.removeAttribute("ATTR_NAME_CONTROLLER_REBOOT_STATUS");
    controller.removeAttribute("ATTR_NAME_CONTROLLER_COLD_REBOOT_REQUIRED");

    // Zero makes every bit(n) false, leaving the attributes and the out-of-band query as the only
    // sources.
    std::uint32_t flags = controller.isTrue("ATTR_NAME_CONTROLLER_SUPPORTS_REBOOT_REASONS")
                              ? Schema::replyDword(identify, kRebootReasons)
                              : 0;
    auto bit = [flags](unsigned n) { return (flags >> n & 1u) != 0; };

    bool portMode = controller.isTrue("ATTR_NAME_PORT_MODE_CHANGED") &&
                    controller.isFalse("ATTR_NAME_CONNECTOR_MODE_RUNTIME_CHANGE_SUPPORTED");
    bool backplane = bit(3) || controller.isTrue("ATTR_NAME_REBOOT_REQUIRED_FOR_BACKPLANE_DISCOVERY_PROTOCOL");
    bool outOfBand = bit(4);
    // The query can only add the reason: matching settings do not clear one raised by bit 4.
    if (controller.isTrue("ATTR_NAME_OOB_MESSAGING_INTERFACE_SUPPORTED") && outOfBandSettingsChanged(controller))
        outOfBand = true;

    bool powerMode = bit(2), cold = bit(31), performance = false, savings = false;
    // The warning text refines bit 2. With bit 2 set and a text containing both COLD_ and
    // POWER_SAVINGS, cold and savings become true and powerMode false, so the specific reason
    // replaces the general one. The not-required text leaves bit 2 as it was.
    if (controller.hasAttribute("ATTR_NAME_POWER_MODE_WARNING_REBOOT")) {
        std::string warning = controller.getAttributeString("ATTR_NAME_POWER_MODE_WARNING_REBOOT");
        if (warning.find("COLD_") != std::string::npos) cold = true;
        if (warning.find("PERFORMANCE") != std::string::npos) {
            performance = true;
            powerMode = false;
        } else if (warning.find("POWER_SAVINGS") != std::string::npos) {
            savings = true;
            powerMode = false;
        } else if (warning != "ATTR_VALUE_POWER_MODE_WARNING_REBOOT_NOT_REQUIRED") {
            powerMode = true;
        }
    }
    bool sanitizeLock = controller.isTrue("ATTR_NAME_SANITIZE_LOCK_CHANGED") || bit(10);

    // Row order is the order of the published list. Bit 31 has no row because it only feeds cold.
    const std::pair<bool, const char*> reasons[] = {
        {bit(0), "REQUIRED_FW_UPDATE"},
        {bit(1), "REQUIRED_CPLD_UPDATE"},
        {powerMode, "REQUIRED_POWER_MODE"},
        {portMode, "REQUIRED_PORT_MODE_CHANGE"},
        {backplane, "REQUIRED_BACKPLANE_DISCOVERY_PROTOCOL"},
        {outOfBand, "REQUIRED_OOB_MESSAGING_CHANGE"},
        {bit(5), "REQUIRED_UNLOCKED_SED_WITH_RIS"},
        {savings, "REQUIRED_POWER_MODE_SAVINGS"},
        {performance, "REQUIRED_POWER_MODE_PERFORMANCE"},
        {bit(6), "REQUIRED_PCIE_RELAXED_ORDERING"},
        {sanitizeLock, "REQUIRED_SANITIZE_LOCK_CHANGED"},
        {bit(7), "REQUIRED_MRRS_CHANGED"},
        {bit(8), "REQUIRED_UEFI_KMS_ENCRYPTION_ENABLEMENT"},
        {bit(9), "REQUIRED_UEFS_KMS_MASTER_KEY_REKEY_RESET"},
        {bit(11), "REQUIRED_MSED_ENCRYPTION_ENABLEMENT"},
        {bit(12), "REQUIRED_MSED_REKEY_RESET"},
        {bit(13), "REQUIRED_FLUSH_CACHE"},
        {bit(14), "REQUIRED_REENABLE_CACHE"},
    };
    Common::list<Core::AttributeValue> list;
    for (const auto& [needed, suffix] : reasons)
        if (needed) list.push_back(Core::AttributeValue(std::string(kPrefix) + suffix));
    // Keeps the list from being empty: flags 80000000h with no other reason give REQUIRED_UNKNOWN,
    // and flags 0 without a cold warning give NOT_REQUIRED.
    if (list.empty()) list.push_back(Core::AttributeValue(std::string(kPrefix) + (cold ? "REQUIRED_UNKNOWN" : "NOT_REQUIRED")));

    controller.setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_REBOOT_STATUS", Core::AttributeValue(list)));
    setYesNo(controller, "ATTR_NAME_CONTROLLER_COLD_REBOOT_REQUIRED", cold);
}

}  // namespace Operations
