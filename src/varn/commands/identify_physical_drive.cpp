#include "varn/commands/identify_physical_drive.h"

#include <algorithm>

#include "varn/commands/controller_command.h"
#include "varn/commands/publish_command_status.h"
#include "varn/common/failed_request.h"

namespace {

// The identify came back GOOD and cut short: the request the read gives up
// on, with the bytes that came.
void noteCutIdentify(std::size_t received) {
    Common::noteFailedRequest(Common::cutReply("bmic", 0x26, IdentifyPhysicalDriveTrait::opcode, received));
}

}  // namespace

Core::OperationReturn identifyPhysicalDrive(Core::OperationReturn result,
                                            const Common::shared_ptr<Core::Device>& controller, BMICDevice* device,
                                            std::uint16_t driveNumber, Common::copy_ptr<std::uint8_t>& reply,
                                            std::uint8_t variant, std::size_t* receivedOut) {
    Common::shared_ptr<Core::Device> held = controller;
    SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 1> identify(driveNumber, variant);
    result.setAttribute(Core::Attribute("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_SUCCESS")));
    // A reply that ends before the drive's box and bay holds no identity:
    // the drive could not be identified. Only the bytes that came back are
    // kept.
    const bool answered = publishCommandStatus(identify, device, result);
    const std::size_t received = std::min<std::size_t>(identify.receivedLength(), IdentifyPhysicalDriveTrait::length);
    if (answered && received < kIdentifyPhysicalDriveIdentityEnd) {
        result.setAttribute(Core::Attribute("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_FAILURE")));
        noteCutIdentify(received);
    }
    reply = recordBuffer(IdentifyPhysicalDriveTrait::length, {identify.data(), received});
    if (receivedOut != nullptr) *receivedOut = received;
    return result;
}

Core::OperationReturn identifyPhysicalDriveWhole(const Common::shared_ptr<Core::Device>& controller,
                                                 BMICDevice* device, std::uint16_t driveNumber,
                                                 Common::copy_ptr<std::uint8_t>& reply, std::uint8_t variant) {
    Core::OperationReturn identified;
    std::size_t received = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        identified = identifyPhysicalDrive(Core::OperationReturn(), controller, device, driveNumber, reply, variant,
                                           &received);
        if (identified.isSuccess() && received >= IdentifyPhysicalDriveTrait::length) return identified;
        // The retry rule sent it again already.
        if (!identified.isSuccess() && hadItsRetries(identified)) return identified;
    }
    if (!identified.isSuccess()) return identified;
    identified.setAttribute(Core::Attribute("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_FAILURE")));
    identified.setAttribute(Core::Attribute(kReplyCutShortAttribute, std::to_string(received)));
    noteCutIdentify(received);
    return identified;
}
