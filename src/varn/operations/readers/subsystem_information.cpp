/*
 * Turns one SENSE SUBSYSTEM INFORMATION reply into attributes of the array controller, taking each
 * field from a fixed byte offset. Control runs once from top to bottom: identity texts, driver
 * version, port counts, temperatures, then port modes. Several steps branch on attributes the
 * controller already carries, namely its firmware family, driver name and HBA support flags, so
 * those have to be set before the call. Only the backup power type needs a second command, sent
 * from inside the temperature step.
 */
#include "varn/operations/readers/subsystem_information.h"

#include <algorithm>
#include <string>

#include "varn/commands/controller_info_commands.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/readers/controller_reader_support.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

// Byte offsets into the subsystem reply, except kBackupPowerType, which indexes the reply of the
// separate cache command.
constexpr std::size_t kHostSerial = 4, kHostSerialWidth = 32;
constexpr std::size_t kWwn = 36, kWwnWidth = 8;
constexpr std::size_t kControllerSerial = 44, kControllerSerialWidth = 32;
constexpr std::size_t kCacheSerial = 76;
constexpr std::size_t kInternalPorts = 492, kExternalPorts = 493;
constexpr std::size_t kInternalDescriptors = 718, kExternalDescriptors = 974, kDescriptorSize = 32;
constexpr std::size_t kControllerTemperature = 1220, kCacheModuleTemperature = 1221, kSupercapTemperature = 1222;
constexpr std::size_t kSkaldorFirmware = 1224, kSkaldorOptionRom = 1240, kSkaldorWidth = 16;
constexpr std::size_t kDriverVersion = 1712, kDriverVersionWidth = 32;
constexpr std::size_t kBackupPowerType = 256;  // cache reply
constexpr std::uint8_t kSupercap = 1;

// Indexed directly by the type byte of the cache reply, so the order is fixed: entry 1 has to stay
// the supercapacitor to agree with kSupercap. A type of 4 or more lies outside and is published as
// unknown.
constexpr const char* kBackupTypes[] = {
    "ATTR_VALUE_BACKUP_POWER_TYPE_NONE", "ATTR_VALUE_BACKUP_POWER_TYPE_SUPERCAP",
    "ATTR_VALUE_BACKUP_POWER_TYPE_BATTERY", "ATTR_VALUE_BACKUP_POWER_TYPE_ZJE_KOBRIX"};

// Cuts the width to what the reply still holds: offset 1712 with width 32 in a 1720-byte reply
// reads 8 bytes.
std::string textField(Schema::ReplyBytes reply, std::size_t offset, std::size_t width) {
    // Has to come before the subtraction below, which is unsigned and would wrap to a huge width
    // for an offset past the end.
    if (offset >= reply.size()) return {};
    return stringFromField(reply.data() + offset, std::min(width, reply.size() - offset));
}

void publishText(Schema::ArrayController& controller, const char* name, const std::string& value) {
    publishAttribute(&controller, Core::Attribute(name, value), false);
}

// Sets the attribute on the controller directly, where publishText goes through publishAttribute.
void setText(Schema::ArrayController& controller, const char* name, const std::string& value) {
    controller.setAttribute(Core::Attribute(name, value));
}

// Byte 0 of each port record the count names: up to 8 internal ones, the
// external ones as far as the reply goes.
struct PortSupport {
    bool raid = false, hba = false, mixed = false;
};

// Combines the mode bits of the ports with OR, so one capable port sets the flag for the whole
// controller: two ports with bytes 1 and 6 give RAID, HBA and mixed together.
PortSupport portSupport(Schema::ReplyBytes subsystem) {
    PortSupport support;
    auto walk = [&](std::size_t first, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t at = first + kDescriptorSize * i;
            // The count comes from the reply and may name more records than it holds: the 255th
            // external record would start at 974 + 32 * 254 = 9102, far past 2048 bytes.
            if (at >= subsystem.size()) break;
            std::uint8_t modes = subsystem[at];
            support.raid = support.raid || (modes & 1u) != 0;
            support.hba = support.hba || (modes & 2u) != 0;
            support.mixed = support.mixed || (modes & 4u) != 0;
        }
    };
    // Eight records of 32 bytes fill 718 to 973 and the external ones start at 974, so without the
    // cut to 8 a larger count would read external ports as internal.
    walk(kInternalDescriptors,
         std::min<std::size_t>(Schema::replyByte(subsystem, kInternalPorts), kSubsystemInternalPortSlots));
    walk(kExternalDescriptors, Schema::replyByte(subsystem, kExternalPorts));
    return support;
}

}  // namespace

void publishSubsystemInformation(Schema::ArrayController& controller, Schema::ReplyBytes subsystem) {
    if (Schema::replyHolds(subsystem, kWwn, kWwnWidth)) {
        std::string wwn = Common::toHexString(subsystem.data() + kWwn, kWwnWidth, "");
        // Eight zero bytes print as sixteen zeros and count as no name, so the attribute is left
        // alone.
        if (wwn != "0000000000000000") publishText(controller, "ATTR_NAME_WWN_PORT", wwn);
    }
    if (Schema::replyHolds(subsystem, kHostSerial, kHostSerialWidth)) {
        // Built with an explicit length, so a NUL inside the field does not end the text as it
        // does in textField.
        std::string host = Common::blankControlCharacters(
            std::string(reinterpret_cast<const char*>(subsystem.data() + kHostSerial), kHostSerialWidth));
        // Blanks and NULs alone count as no serial number; the last character takes no part in the
        // test.
        if (std::any_of(host.begin(), host.end() - 1, [](char c) { return c != ' ' && c != '\0'; }))
            publishText(controller, "ATTR_NAME_HOST_SERIAL_NUMBER", host);
    }
    const std::string family = controller.getAttributeString("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY");
    auto familyIs = [&](const char* suffix) {
        return family == std::string("ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_") + suffix;
    };
    publishText(controller, "ATTR_NAME_CONTROLLER_SERIAL_NUMBER",
                textField(subsystem, kControllerSerial, kControllerSerialWidth));
    // No width of its own: up to its NUL, and never past the reply.
    setText(controller, "ATTR_NAME_CONTROLLER_CACHE_SERIAL_NUMBER",
            Common::trim(textField(subsystem, kCacheSerial, subsystem.size())));
    if (familyIs("SKALDOR")) {
        setText(controller, "ATTR_NAME_SKALDOR_HBA_FIRMWARE_REV", textField(subsystem, kSkaldorFirmware, kSkaldorWidth));
        setText(controller, "ATTR_NAME_SKALDOR_HBA_MODE_OPTION_ROM_REV",
                textField(subsystem, kSkaldorOptionRom, kSkaldorWidth));
    }

    const std::string driver = Common::toUpper(controller.getAttributeString("ATTR_NAME_DRIVER_NAME"));
    std::string reported = textField(subsystem, kDriverVersion, kDriverVersionWidth);
    // The service names are searched as substrings of the upper-cased driver name, so an entry in
    // lower case would not match. When the controller reports no version, the driver version set
    // earlier stays.
    bool pqi = std::any_of(PqiDriverServiceNames.begin(), PqiDriverServiceNames.end(),
                           [&](const char* service) { return driver.find(service) != std::string::npos; });
    if (pqi && !reported.empty()) setText(controller, "ATTR_NAME_DRIVER_VERSION", reported);

    std::uint8_t internal = Schema::replyByte(subsystem, kInternalPorts);
    std::uint8_t external = Schema::replyByte(subsystem, kExternalPorts);
    publishAttribute(&controller, Core::Attribute("ATTR_NAME_PORTS_INTERNAL", Core::AttributeValue(internal)), false);
    publishAttribute(&controller, Core::Attribute("ATTR_NAME_PORTS_EXTERNAL", Core::AttributeValue(external)), false);
    // The true total (two byte counts can pass 255).
    publishAttribute(&controller,
                     Core::Attribute("ATTR_NAME_PORTS", Core::AttributeValue(static_cast<std::uint16_t>(internal + external))),
                     false);

    // Families not named here get neither temperatures nor a backup power type, and the cache
    // command is not sent for them.
    bool reportsTemperatures = familyIs("TEMBRAI") || familyIs("SKALDOR") || familyIs("LODRIX") ||
                               familyIs("QUENDREL") || familyIs("PORVATH") || familyIs("GONTRA") ||
                               familyIs("OEM1") || familyIs("NUVREL");
    if (reportsTemperatures) {
        auto setTemperature = [&](const char* name, std::size_t offset) {
            // A zero byte is no reading: nothing is set, and a value from an earlier call is not
            // removed.
            std::uint8_t value = Schema::replyByte(subsystem, offset);
            if (value != 0) controller.setAttribute(Core::Attribute(name, Core::AttributeValue(value)));
        };
        setTemperature("ATTR_NAME_CONTROLLER_TEMPERATURE", kControllerTemperature);
        // These two families stop at the controller temperature; the cache command is skipped for
        // them as well.
        if (!familyIs("SKALDOR") && !familyIs("LODRIX")) {
            setTemperature("ATTR_NAME_CACHE_MODULE_TEMPERATURE", kCacheModuleTemperature);
            // The backup power type: a command of its own, whose failure
            // stays out of the operation's result.
            SenseControllerCacheConfigStatus command;
            Core::OperationReturn own;
            publishCommandStatus(command, &controller, own);
            // On failure the type stays 0, which is also the index of the "none" entry. This flag
            // keeps the two apart, so a type that was not read is not published.
            bool typeKnown = own.isSuccess();
            std::uint8_t type = 0;
            if (typeKnown) {
                type = Schema::replyByte(Schema::ReplyBytes(command.data(), command.dataLength()), kBackupPowerType);
                setText(controller, "ATTR_NAME_BACKUP_POWER_TYPE",
                        type < std::size(kBackupTypes) ? kBackupTypes[type] : "ATTR_VALUE_BACKUP_POWER_TYPE_UNKNOWN");
            }
            // Two families publish this temperature whatever the command returned; the others need
            // a reported type of 1. A PORVATH controller with type 2, a battery, gets none.
            if (familyIs("TEMBRAI") || familyIs("QUENDREL") || (typeKnown && type == kSupercap))
                setTemperature("ATTR_NAME_SUPERCAP_TEMPERATURE", kSupercapTemperature);
        }
    }

    // The port records are consulted only under mixed mode support. Otherwise RAID is taken as
    // given, HBA follows the controller's own flag and mixed stays false.
    PortSupport support;
    if (controller.isTrue("ATTR_NAME_HBA_MIXED_MODE_SUPPORTED")) {
        support = portSupport(subsystem);
    } else {
        support.raid = true;
        support.hba = controller.isTrue("ATTR_NAME_HBA_MODE_SUPPORTED");
    }
    setYesNo(controller, "ATTR_NAME_CONTROLLER_PORT_SUPPORTS_RAID", support.raid);
    setYesNo(controller, "ATTR_NAME_CONTROLLER_PORT_SUPPORTS_HBA", support.hba);
    setYesNo(controller, "ATTR_NAME_CONTROLLER_PORT_SUPPORTS_MIXED", support.mixed);
}

}  // namespace Operations
