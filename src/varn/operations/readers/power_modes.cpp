/*
 * Gathers power and survival mode support into one PowerSupport value, from a feature page or the
 * identify reply, and publishes it. Only when a power mode is supported does it send commands:
 * board power, then the current modes, and within the latter's success the default mode. The
 * current-mode reply can still switch survival mode to enabled, so the survival attributes are
 * published last. A failed command does not stop the steps after it, except those that need its
 * reply.
 */
#include "varn/operations/readers/power_modes.h"

#include "varn/commands/bmic_command_classes.h"
#include "varn/commands/publish_command_status.h"
#include "varn/operations/readers/controller_reader_support.h"

namespace Operations {

namespace {

constexpr std::uint32_t kGetPowerModeBlock = 1, kGetDefaultPowerModeBlock = 3;

// Common form of both sources, so the publishing code rarely needs to know which one was read. A
// field that a source cannot tell stays false.
struct PowerSupport {
    bool performant = false;
    bool low = false;
    bool lowAutomated = false;
    bool survivalSupported = false;
    bool survivalConfigurable = false;
    bool survivalEnabled = false;
    bool defaultReadable = false;
    // Survival mode does not count here: a controller with only that support is published as
    // having no power modes and is sent no commands.
    bool any() const { return performant || low || lowAutomated; }
};

PowerSupport fromPage(Schema::ReplyBytes page) {
    // Bytes the page's length does not cover read as 0.
    PowerSupport s;
    s.performant = replyBit(page, 4, 0);
    s.low = replyBit(page, 4, 1);
    s.lowAutomated = replyBit(page, 4, 2);
    s.survivalSupported = replyBit(page, 5, 0);
    s.survivalEnabled = replyBit(page, 5, 2);
    // Enabled rules out configurable: byte 5 of 03h gives supported and configurable, 07h gives
    // supported and enabled but not configurable.
    s.survivalConfigurable = replyBit(page, 5, 1) && !s.survivalEnabled;
    s.defaultReadable = replyBit(page, 6, 3);
    return s;
}

PowerSupport fromIdentify(Schema::ReplyBytes identify) {
    PowerSupport s;
    std::uint8_t modes = Schema::replyByte(identify, 128);
    s.performant = (modes & 0x01) != 0;
    s.low = (modes & 0x02) != 0;
    s.lowAutomated = (modes & 0x04) != 0;
    // The whole byte is tested, not just the three mode bits: 05h gives performant, low automated
    // and survival, while 08h gives survival alone.
    s.survivalSupported = s.survivalEnabled = modes != 0;
    return s;
}

// Runs the command and tells whether its reply may be read. The result is local, so a failure here
// does not reach the caller's outcome.
template <class Command>
bool usable(Command& command, Schema::ArrayController& controller) {
    Core::OperationReturn own;
    publishCommandStatus(command, &controller, own);
    return own.isSuccess();
}

// Covers the command's data at its reported length; call it only after usable has answered true
// for that command.
template <class Command>
Schema::ReplyBytes replyOf(const Command& command) {
    return Schema::ReplyBytes(command.data(), command.dataLength());
}

void setText(Schema::ArrayController& controller, const char* name, const std::string& value) {
    controller.setAttribute(Core::Attribute(name, value));
}

}  // namespace

// Code 3 and anything above 4 give an empty text, which callers take as "no name" and either skip
// the attribute or choose a fallback. Code 0 does have a name, so it is published.
std::string powerModeName(std::uint32_t code) {
    switch (code) {
    case 0: return "ATTR_VALUE_POWER_MODE_INVALID";
    case 1: return "ATTR_VALUE_POWER_MODE_LOW";
    case 2: return "ATTR_VALUE_POWER_MODE_LOW_AUTOMATED";
    case 4: return "ATTR_VALUE_POWER_MODE_PERFORMANT";
    default: return {};
    }
}

// A cold reboot implies that one is needed, even with bit 0 clear, and savings wins over
// performance. So 51h gives COLD_REQUIRED_POWER_SAVINGS, 40h gives COLD_REQUIRED_NO_REASON, and
// 30h gives NOT_REQUIRED because a reason alone asks for no reboot.
std::string powerModeRebootWarning(std::uint32_t flags) {
    bool cold = (flags >> 6 & 1u) != 0;
    bool needed = (flags & 1u) != 0 || cold;
    bool savings = (flags >> 4 & 1u) != 0;
    bool performance = (flags >> 5 & 1u) != 0;
    const std::string prefix = "ATTR_VALUE_POWER_MODE_WARNING_REBOOT_";
    if (!needed) return prefix + "NOT_REQUIRED";
    std::string kind = cold ? "COLD_REQUIRED_" : "REQUIRED_";
    if (savings) return prefix + kind + "POWER_SAVINGS";
    if (performance) return prefix + kind + "PERFORMANCE";
    return prefix + kind + "NO_REASON";
}

void publishPowerModes(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                       Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    PowerSupport s = featurePagesInUse ? fromPage(Schema::ArrayController::FindFeaturePage(featurePages, 9, 1))
                                       : fromIdentify(identify);
    setYesNo(controller, "ATTR_NAME_POWER_MODE_SUPPORTED", s.any());
    if (s.any()) {
        setYesNo(controller, "ATTR_NAME_POWER_MODE_PERFORMANT_SUPPORTED", s.performant);
        setYesNo(controller, "ATTR_NAME_POWER_MODE_LOW_SUPPORTED", s.low);
        setYesNo(controller, "ATTR_NAME_POWER_MODE_LOW_AUTOMATED_SUPPORTED", s.lowAutomated);

        GetTotalBoardPower power;
        if (usable(power, controller)) {
            // A reading of all ones is published as 0, not as 4294967295.
            std::uint32_t consumption = Schema::replyDword(replyOf(power), 0);
            controller.setAttribute(Core::Attribute("ATTR_NAME_POWER_CONSUMPTION",
                                                    Core::AttributeValue(consumption == 0xFFFFFFFFu ? 0u : consumption)));
        }

        SenseControllerCommand<GetPowerModeTrait> mode(kGetPowerModeBlock);
        if (usable(mode, controller)) {
            Schema::ReplyBytes reply = replyOf(mode);
            // The configured mode is at 4 and the operational one at 0, so the reads are not in
            // reply order.
            if (std::string configured = powerModeName(Schema::replyDword(reply, 4)); !configured.empty())
                setText(controller, "ATTR_NAME_POWER_MODE_CONFIGURED", configured);
            if (std::string operational = powerModeName(Schema::replyDword(reply, 0)); !operational.empty())
                setText(controller, "ATTR_NAME_POWER_MODE_OPERATIONAL", operational);
            // The reply can only turn the flag on; a clear bit does not undo what the page said.
            // This must stay ahead of the survival attributes below.
            if (s.survivalSupported && featurePagesInUse) s.survivalEnabled = s.survivalEnabled || replyBit(reply, 12, 1);

            std::string defaultMode;
            if (s.defaultReadable) {
                SenseControllerCommand<GetDefaultPowerModeTrait> readDefault(kGetDefaultPowerModeBlock);
                if (usable(readDefault, controller)) defaultMode = powerModeName(Schema::replyByte(replyOf(readDefault), 0));
                // Reached when the command failed or its code has no name. The fallback prefers
                // low automated, then performant, then low; a controller whose default cannot be
                // read at all gets performant instead.
                if (defaultMode.empty())
                    defaultMode = s.lowAutomated ? powerModeName(2) : s.performant ? powerModeName(4) : powerModeName(1);
            } else {
                defaultMode = powerModeName(4);
            }
            setText(controller, "ATTR_NAME_POWER_MODE_DEFAULT", defaultMode);

            std::uint32_t flags = Schema::replyDword(reply, 8);
            setYesNo(controller, "ATTR_NAME_POWER_MODE_WARNING_TEMPERATURE", (flags >> 1 & 1u) != 0);
            setYesNo(controller, "ATTR_NAME_POWER_MODE_WARNING_CHANGED_MODE", (flags >> 2 & 1u) != 0);
            setYesNo(controller, "ATTR_NAME_POWER_MODE_WARNING_CHANGED_DRIVE", (flags >> 3 & 1u) != 0);
            setText(controller, "ATTR_NAME_POWER_MODE_WARNING_REBOOT", powerModeRebootWarning(flags));
            setYesNo(controller, "ATTR_NAME_POWER_MODE_WARNING_CHANGED_LOW_MODE", (flags >> 7 & 1u) != 0);
        }
    }
    // Outside the power mode block, so survival support is answered even when no power mode is
    // supported.
    setYesNo(controller, "ATTR_NAME_SURVIVAL_MODE_SUPPORTED", s.survivalSupported);
    if (s.survivalSupported) {
        setYesNo(controller, "ATTR_NAME_SURVIVAL_MODE_CONFIGURABLE", s.survivalConfigurable);
        setYesNo(controller, "ATTR_NAME_SURVIVAL_MODE_ENABLED", s.survivalEnabled);
    }
}

}  // namespace Operations
