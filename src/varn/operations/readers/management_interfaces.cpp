/*
 * Publishes which out-of-band management interfaces a controller supports and how they are set.
 * publishI2CMCTPSupport and publishSPDMSupport turn feature page bits into yes/no attributes.
 * publishManagementInterfaceInfo reads some of these back from the controller to decide which
 * sense commands to send, so it has to run after publishI2CMCTPSupport. The active and pending
 * halves of the messaging interface reply pass through the same helpers, which build attribute
 * names from the side.
 */
#include "varn/operations/readers/management_interfaces.h"

#include "varn/commands/bmic_command_classes.h"
#include "varn/commands/publish_command_status.h"
#include "varn/operations/readers/controller_reader_support.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

// The length the command reports travels with the data, so the field reads know where the reply
// ends.
template <class Command>
Schema::ReplyBytes replyOf(const Command& command) {
    return Schema::ReplyBytes(command.data(), command.dataLength());
}

void publishText(Schema::ArrayController& controller, const std::string& name, const std::string& value) {
    publishAttribute(&controller, Core::Attribute(name, value), false);
}
// yesNoValue takes the attribute name as well as the flag, so the value text can follow the
// attribute it belongs to.
void publishYesNo(Schema::ArrayController& controller, const std::string& name, bool value) {
    publishText(controller, name, yesNoValue(name, value));
}
void publishByte(Schema::ArrayController& controller, const char* name, std::uint8_t value) {
    publishAttribute(&controller, Core::Attribute(name, Core::AttributeValue(value)), false);
}

// "..._10KHZ" and so on for clock codes 0 to 4; the empty text otherwise.
std::string clockSpeed(const std::string& prefix, std::uint8_t code) {
    // Callers mask the code to three bits, so 5 to 7 can still arrive; the test keeps them outside
    // this five-entry table. Code 0 gives DISABLED and code 2 gives 100KHZ.
    static constexpr const char* kSpeeds[] = {"DISABLED", "10KHZ", "100KHZ", "400KHZ", "800KHZ"};
    return code < 5 ? prefix + kSpeeds[code] : std::string();
}

// One side (ACTIVE or PENDING) of the out-of-band messaging interface.
void publishInterface(Schema::ArrayController& controller, const std::string& side, std::uint8_t code) {
    // Name and value share the side, so ACTIVE with code 2 publishes
    // ATTR_VALUE_OOB_ACTIVE_MESSAGING_INTERFACE_MCTP.
    const std::string name = "ATTR_NAME_OOB_" + side + "_MESSAGING_INTERFACE";
    const std::string value = "ATTR_VALUE_OOB_" + side + "_MESSAGING_INTERFACE_";
    switch (code) {
    case 1: publishText(controller, name, value + "PBSI"); break;
    case 2: publishText(controller, name, value + "MCTP"); break;
    case 255: publishText(controller, name, value + "DISABLE"); break;
    case 0: publishText(controller, name, value + "UNKNOWN"); break;
    // A code outside the four above publishes nothing; UNKNOWN is reserved for code 0.
    default: break;
    }
}

// The flags byte has a different layout for each interface code. With 0x0A, code 1 (PBSI) gives a
// 100KHZ clock with stretching, while code 2 (MCTP) gives device type ARP, static EIDS yes and the
// channel enabled. Other codes have no details.
void publishDetails(Schema::ArrayController& controller, const std::string& side, std::uint8_t code,
                    std::uint8_t flags) {
    const std::string i2c = "OOB_I2C_" + side + "_";
    if (code == 1) {
        std::string speed = clockSpeed("ATTR_VALUE_" + i2c + "PBSI_CLOCK_SPEED_", flags & 0x07);
        // Clock codes 5 to 7 come back as the empty text and are published as UNKNOWN here.
        if (speed.empty()) speed = "ATTR_VALUE_" + i2c + "PBSI_CLOCK_SPEED_UNKNOWN";
        publishText(controller, "ATTR_NAME_" + i2c + "PBSI_CLOCK_SPEED", speed);
        publishYesNo(controller, "ATTR_NAME_" + i2c + "PBSI_CLOCK_STRETCHING", (flags & 0x08) != 0);
    } else if (code == 2) {
        // The two-bit mask below gives 0 to 3, exactly the four entries, so no range test is
        // needed.
        static constexpr const char* kTypes[] = {"DEFAULT", "FIXED", "ARP", "UNKNOWN"};
        publishText(controller, "ATTR_NAME_" + i2c + "MCTP_SMBUS_DEVICE_TYPE",
                    "ATTR_VALUE_" + i2c + "MCTP_SMBUS_DEVICE_TYPE_" + kTypes[flags & 0x03]);
        // The pending notify flag has the opposite sense of the active one.
        bool notifyBit = (flags & 0x04) != 0;
        publishYesNo(controller, "ATTR_NAME_" + i2c + "MCTP_VDM_DISCOVERY_NOTIFY",
                     side == "ACTIVE" ? notifyBit : !notifyBit);
        publishYesNo(controller, "ATTR_NAME_" + i2c + "MCTP_USE_STATIC_EIDS", (flags & 0x08) != 0);
        // This bit counts the other way round: clear means the channel is enabled.
        publishYesNo(controller, "ATTR_NAME_" + i2c + "MCTP_SMBUS_CHANNEL_ENABLED", (flags & 0x10) == 0);
    }
}

}  // namespace

// The identify reply is not used; the parameter list is the same as that of publishSPDMSupport and
// publishManagedSEDInfo.
void publishI2CMCTPSupport(Schema::ArrayController& controller, Schema::ReplyBytes,
                           Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    Schema::ReplyBytes page;
    if (featurePagesInUse) {
        page = Schema::ArrayController::FindFeaturePage(featurePages, 14, 3);
        // An emptied page makes the bit reads below come out false, so a page that is too short is
        // treated just like an absent one.
        if (pageLength(page) <= 1) page = {};
    }
    bool i2cSet = replyBit(page, 5, 0), i2cGet = replyBit(page, 5, 1), mctpGet = replyBit(page, 5, 2),
         mctpSet = replyBit(page, 5, 3), outOfBand = replyBit(page, 5, 4), i2cEnabled = replyBit(page, 6, 0),
         mctpEnabled = replyBit(page, 6, 1);
    // The probe only asks whether the command works; its reply is not read. It has a result of its
    // own, so a failure merely leaves the I2C flags as the page gave them. The MCTP and
    // out-of-band flags are not touched either way.
    if (!i2cGet && Schema::ArrayController::IsOOBCapableFamily(&controller)) {
        SenseI2CInfo probe;
        Core::OperationReturn own;
        publishCommandStatus(probe, &controller, own);
        if (own.isSuccess()) i2cSet = i2cGet = i2cEnabled = true;
    }
    // All seven attributes are written on every run, whatever the page or the probe gave. The two
    // get flags, the two enabled flags and the out-of-band flag steer
    // publishManagementInterfaceInfo.
    setYesNo(controller, "ATTR_NAME_CONTROLLER_I2C_SET_SUPPORTED", i2cSet);
    setYesNo(controller, "ATTR_NAME_CONTROLLER_I2C_GET_SUPPORTED", i2cGet);
    setYesNo(controller, "ATTR_NAME_CONTROLLER_MCTP_GET_SUPPORTED", mctpGet);
    setYesNo(controller, "ATTR_NAME_CONTROLLER_MCTP_SET_SUPPORTED", mctpSet);
    setYesNo(controller, "ATTR_NAME_CONTROLLER_I2C_ENABLED", i2cEnabled);
    setYesNo(controller, "ATTR_NAME_CONTROLLER_MCTP_ENABLED", mctpEnabled);
    setYesNo(controller, "ATTR_NAME_OOB_MESSAGING_INTERFACE_SUPPORTED", outOfBand);
}

void publishSPDMSupport(Schema::ArrayController& controller, Schema::ReplyBytes, Schema::ReplyBytes featurePages,
                        bool featurePagesInUse) {
    // Without a page there is no early return: the empty one goes through the reads below, so all
    // six attributes are set to no instead of keeping older values.
    Schema::ReplyBytes page =
        featurePagesInUse ? Schema::ArrayController::FindFeaturePage(featurePages, 14, 13) : Schema::ReplyBytes();
    setYesNo(controller, "ATTR_NAME_SPDM_GET_CONTROLLER_INFO_SUPPORTED", replyBit(page, 4, 0));
    setYesNo(controller, "ATTR_NAME_SPDM_GET_SLOT_INFO_SUPPORTED", replyBit(page, 4, 1));
    setYesNo(controller, "ATTR_NAME_SPDM_GET_CERT_CHAIN_SUPPORTED", replyBit(page, 4, 2));
    setYesNo(controller, "ATTR_NAME_SPDM_GET_AUTHORITY_KEY_ID_SUPPORTED", replyBit(page, 4, 5));
    setYesNo(controller, "ATTR_NAME_SPDM_SET_SECURITY_CERT_SUPPORTED", replyBit(page, 4, 3));
    setYesNo(controller, "ATTR_NAME_SPDM_SET_INVALIDATE_SLOT_SUPPORTED", replyBit(page, 4, 4));
}

void publishManagementInterfaceInfo(Schema::ArrayController& controller) {
    bool i2cGet = controller.isTrue("ATTR_NAME_CONTROLLER_I2C_GET_SUPPORTED");
    bool i2cEnabled = controller.isTrue("ATTR_NAME_CONTROLLER_I2C_ENABLED");
    bool mctpGet = controller.isTrue("ATTR_NAME_CONTROLLER_MCTP_GET_SUPPORTED");
    bool mctpEnabled = controller.isTrue("ATTR_NAME_CONTROLLER_MCTP_ENABLED");
    bool outOfBand = controller.isTrue("ATTR_NAME_OOB_MESSAGING_INTERFACE_SUPPORTED");
    Core::OperationReturn shared;

    // The result is still untouched here, so the success test after the command speaks for this
    // command alone.
    if (outOfBand) {
        SenseOOBMessageInterface command;
        publishCommandStatus(command, &controller, shared);
        if (shared.isSuccess()) {
            // Details of either side are cleared before new ones are written: a side that changed
            // from PBSI to MCTP would otherwise keep its old clock speed. This happens only after
            // a successful reply, so a failed command leaves the earlier details in place. The
            // suffixes have to match those publishDetails uses.
            for (const char* side : {"ACTIVE", "PENDING"})
                for (const char* detail : {"PBSI_CLOCK_SPEED", "PBSI_CLOCK_STRETCHING", "MCTP_SMBUS_DEVICE_TYPE",
                                           "MCTP_VDM_DISCOVERY_NOTIFY", "MCTP_USE_STATIC_EIDS",
                                           "MCTP_SMBUS_CHANNEL_ENABLED"})
                    controller.removeAttribute(std::string("ATTR_NAME_OOB_I2C_") + side + "_" + detail);
            Schema::ReplyBytes reply = replyOf(command);
            std::uint8_t active = Schema::replyByte(reply, 0), pending = Schema::replyByte(reply, 4);
            publishInterface(controller, "ACTIVE", active);
            publishInterface(controller, "PENDING", pending);
            publishDetails(controller, "ACTIVE", active, Schema::replyByte(reply, 1));
            // An address is published only for PBSI and MCTP, the two codes that also have
            // details.
            if (active == 1 || active == 2)
                publishByte(controller, "ATTR_NAME_OOB_I2C_ACTIVE_SLAVE_ADDRESS", Schema::replyByte(reply, 2));
            publishDetails(controller, "PENDING", pending, Schema::replyByte(reply, 5));
            if (pending == 1 || pending == 2)
                publishByte(controller, "ATTR_NAME_OOB_I2C_PENDING_SLAVE_ADDRESS", Schema::replyByte(reply, 6));
        }
    }

    // A controller of a capable family is asked even when its I2C flags are not both true.
    if ((i2cGet && i2cEnabled) || Schema::ArrayController::IsOOBCapableFamily(&controller)) {
        SenseI2CInfo command;
        // False when the messaging interface command was sent and failed; when it was not needed,
        // the result is still a success and this command goes out.
        if (shared.isSuccess()) {
            publishCommandStatus(command, &controller, shared);
            if (shared.isSuccess()) {
                Schema::ReplyBytes reply = replyOf(command);
                // A byte of 0x0B holds clock code 3 (400KHZ) and bit 3, stretching enabled. Codes
                // 5 to 7 publish the empty text here, without the UNKNOWN that PBSI has.
                std::uint8_t clock = Schema::replyByte(reply, 1);
                publishText(controller, "ATTR_NAME_CONTROLLER_I2C_CLOCK_SPEED",
                            clockSpeed("ATTR_VALUE_CONTROLLER_I2C_CLOCK_SPEED_", clock & 0x07));
                publishByte(controller, "ATTR_NAME_CONTROLLER_I2C_ADDRESS", Schema::replyByte(reply, 0));
                publishText(controller, "ATTR_NAME_CONTROLLER_I2C_CLOCK_STRETCHING",
                            (clock & 0x08) != 0 ? "ATTR_VALUE_CONTROLLER_I2C_CLOCK_STRETCHING_ENABLED"
                                                : "ATTR_VALUE_CONTROLLER_I2C_CLOCK_STRETCHING_DISABLED");
            }
        }
    }

    // Needs both flags, with no exception by family, and goes out only if each command sent before
    // it succeeded.
    if (mctpGet && mctpEnabled && shared.isSuccess()) {
        SenseMCTPInfo command;
        publishCommandStatus(command, &controller, shared);
        if (shared.isSuccess()) {
            Schema::ReplyBytes reply = replyOf(command);
            publishByte(controller, "ATTR_NAME_CONTROLLER_MCTP_EID", Schema::replyByte(reply, 0));
            publishByte(controller, "ATTR_NAME_CONTROLLER_MCTP_BUS", Schema::replyByte(reply, 1));
            publishByte(controller, "ATTR_NAME_CONTROLLER_MCTP_DEVICE", Schema::replyByte(reply, 2));
            publishByte(controller, "ATTR_NAME_CONTROLLER_MCTP_FUNCTION", Schema::replyByte(reply, 3));
        }
    }
}

}  // namespace Operations
