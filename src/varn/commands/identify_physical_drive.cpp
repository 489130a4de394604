#include "varn/commands/identify_physical_drive.h"

#include "varn/commands/controller_command.h"
#include "varn/commands/publish_command_status.h"

Core::OperationReturn identifyPhysicalDrive(Core::OperationReturn result,
                                            const Common::shared_ptr<Core::Device>& controller, BMICDevice* device,
                                            std::uint16_t driveNumber, Common::copy_ptr<std::uint8_t>& reply,
                                            std::uint8_t variant) {
    Common::shared_ptr<Core::Device> held = controller;
    SensePhysicalDriveCommand<IdentifyPhysicalDriveTrait, 1> identify(driveNumber, variant);
    result.setAttribute(Core::Attribute("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_SUCCESS")));
    publishCommandStatus(identify, device, result);
    reply = recordBuffer(IdentifyPhysicalDriveTrait::length, {identify.data(), IdentifyPhysicalDriveTrait::length});
    return result;
}
