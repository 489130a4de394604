#include "varn/commands/publish_command_status.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/module_objects.h"
#include "varn/commands/nvme_command.h"
#include "varn/common/answer_text.h"

namespace {

// Plain text, never destroyed: an abandoned flash thread may publish a
// command's status while the process exits.
constexpr char kSuccess[] = "ATTR_VALUE_STATUS_SUCCESS";
constexpr char kFailure[] = "ATTR_VALUE_STATUS_FAILURE";

void write(Core::OperationReturn& result, const char* name, const std::string& text) {
    result.setAttribute(Core::Attribute(name, Core::AttributeValue(text)));
}

class UnreachableBMICDevice final : public BMICDevice {
public:
    std::uint16_t maxLogicalDrives() override { return 0; }
    std::uint16_t maxPhysicalDrives() override { return 0; }
    bool send(BmicCommand&) override { return false; }
    std::uint32_t replySize(std::uint8_t&) override { return 0; }
    void setReplySize(std::uint8_t&, std::uint32_t&) override {}
};

class UnreachableSCSIDevice final : public SCSIDevice {
public:
    bool send(ScsiCommand&) override { return false; }
    bool reservedQuery() override { return false; }
    bool rescanBus() override { return false; }
    bool isExpander() override { return false; }
    bool sendSMP(SMPCommand&) override { return false; }
    bool sendSIS(std::uint8_t) override { return false; }
};

class UnreachableATADevice final : public ATADevice {
public:
    bool send(ATACommand&) override { return false; }
};

class UnreachableNVMEDevice final : public NVMEDevice {
public:
    bool send(NVMECommand&) override { return false; }
};

class UnreachableCSMIDevice final : public CSMIDevice {
public:
    bool send(std::uint8_t*) override { return false; }
};

}  // namespace

BMICDevice& unreachableBMICDevice() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static UnreachableBMICDevice& device = platform::untilUnload(new UnreachableBMICDevice());
    return device;
}

SCSIDevice& unreachableSCSIDevice() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static UnreachableSCSIDevice& device = platform::untilUnload(new UnreachableSCSIDevice());
    return device;
}

ATADevice& unreachableATADevice() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static UnreachableATADevice& device = platform::untilUnload(new UnreachableATADevice());
    return device;
}

NVMEDevice& unreachableNVMEDevice() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static UnreachableNVMEDevice& device = platform::untilUnload(new UnreachableNVMEDevice());
    return device;
}

CSMIDevice& unreachableCSMIDevice() {
    // Kept through the process exit, where an abandoned flash thread may still
    // use it; freed when the library unloads (platform::untilUnload).
    static UnreachableCSMIDevice& device = platform::untilUnload(new UnreachableCSMIDevice());
    return device;
}

std::string publishedAnswerText(const Core::OperationReturn& failure, const std::string& fallback) {
    const auto number = [&failure](const char* name) {
        return static_cast<std::uint32_t>(std::strtoul(failure.getAttributeString(name).c_str(), nullptr, 10));
    };
    // The transport's failure is written as a signed number.
    if (failure.hasAttribute("ATTR_NAME_NO_ANSWER_SECONDS"))
        return Common::noAnswerText(number("ATTR_NAME_NO_ANSWER_SECONDS"));
    if (failure.hasAttribute("ATTR_NAME_LOW_LEVEL_STATUS"))
        return "low-level status " + failure.getAttributeString("ATTR_NAME_LOW_LEVEL_STATUS");
    if (failure.hasAttribute("ATTR_NAME_NVME_STATUS")) {
        char text[32];
        std::snprintf(text, sizeof text, "NVMe status %02Xh", number("ATTR_NAME_NVME_STATUS"));
        return text;
    }
    return Common::answerText({0, 0, number("ATTR_NAME_SCSI_COMMAND_STATUS"), number("ATTR_NAME_SCSI_STATUS"),
                               number("ATTR_NAME_SCSI_SENSE_KEY"), number("ATTR_NAME_SCSI_ASC"),
                               number("ATTR_NAME_SCSI_ASCQ")},
                              fallback);
}

bool hadItsRetries(const Core::OperationReturn& failure) {
    const auto number = [&failure](const char* name) {
        return static_cast<std::uint8_t>(std::strtoul(failure.getAttributeString(name).c_str(), nullptr, 10));
    };
    return failure.hasAttribute("ATTR_NAME_SCSI_STATUS") &&
           retriedByTheRetryRule(number("ATTR_NAME_SCSI_STATUS"), number("ATTR_NAME_SCSI_SENSE_KEY"),
                                 number("ATTR_NAME_SCSI_ASC"));
}

bool publishCommandFailure(const CommandStatus& status, Core::OperationReturn& result) {
    const auto* scsi = dynamic_cast<const SCSIStatus*>(&status);
    const std::uint8_t senseKey = scsi ? scsi->senseKey() : 0;
    const std::uint8_t asc = scsi ? scsi->asc() : 0;
    const std::uint8_t ascq = scsi ? scsi->ascq() : 0;
    bool allZero = status.lowLevelStatus() == 0 && status.commandStatus() == 0 && status.scsiStatus() == 0 &&
                   senseKey == 0 && asc == 0 && ascq == 0;
    if (status.lowLevelStatus() != 0) {
        write(result, "ATTR_NAME_LOW_LEVEL_STATUS", std::to_string(static_cast<std::int32_t>(status.lowLevelStatus())));
        if (status.noAnswerSeconds() != 0)
            write(result, "ATTR_NAME_NO_ANSWER_SECONDS", std::to_string(status.noAnswerSeconds()));
        std::uint32_t bytes = 0;
        if (status.carrierCut(bytes)) {
            write(result, "ATTR_NAME_CARRIER_CUT_TO_BYTES", std::to_string(bytes));
            if (status.carrierControlCode() != 0)
                write(result, "ATTR_NAME_CARRIER_CONTROL_CODE", std::to_string(status.carrierControlCode()));
        }
    } else {
        // A command the controller ended at its time-out got no answer.
        if (status.noAnswerSeconds() != 0)
            write(result, "ATTR_NAME_NO_ANSWER_SECONDS", std::to_string(status.noAnswerSeconds()));
        write(result, "ATTR_NAME_SCSI_COMMAND_STATUS", std::to_string(status.commandStatus()));
        write(result, "ATTR_NAME_SCSI_STATUS", std::to_string(status.scsiStatus()));
        write(result, "ATTR_NAME_SCSI_SENSE_KEY", std::to_string(senseKey));
        write(result, "ATTR_NAME_SCSI_ASC", std::to_string(asc));
        write(result, "ATTR_NAME_SCSI_ASCQ", std::to_string(ascq));
        // An NVMe command's status is its own, not a SCSI status.
        if (dynamic_cast<const NVMECommand*>(&status) != nullptr && status.commandStatus() != 0)
            write(result, "ATTR_NAME_NVME_STATUS", std::to_string(status.commandStatus()));
    }
    // An execution that failed with every value 0 matches the success
    // pattern; it is still a failure.
    std::string text = status.isKnownStatus() && !allZero ? status.statusString() : kFailure;
    write(result, "ATTR_NAME_STATUS", text);
    return text == kSuccess;
}
