/*
 * Hands a carrier firmware image to the RAID controller above a physical drive, and decides for
 * which drives that is offered. The filter and visit both look the controller up through
 * carrierController, which narrows the owning controller down to an array controller device. visit
 * reads the caller's buffer first, then resolves the controller and the device number, sends one
 * command and returns with its status in the result.
 */
#include "varn/operations/flash/write_flash_drive_tessel.h"

#include "varn/commands/attached_device_flash_commands.h"
#include "varn/commands/publish_command_status.h"
#include "varn/core/device.h"
#include "varn/core/device_finder.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/flash/image_buffer_arguments.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {
namespace {

bool isCarrierFamily(const Core::Device& controller) {
    return controller.hasAttributeValue("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY",
                                        "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SKALDOR") ||
           controller.hasAttributeValue("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY",
                                        "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_LODRIX");
}

class WriteFlashDriveTesselFilter : public Core::Filter {
public:
    // The first failing test decides the reason: activation state, then firmware family, then
    // carrier authentication. An empty drive gets the verdict as constructed, since there is
    // nothing to test.
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> drive) override {
        Core::FilterReturn verdict;
        if (!drive) return verdict;
        Common::shared_ptr<Core::Device> controller = carrierController(drive);
        // Only a controller that was found is asked for its activation state. Without one the
        // verdict stays as constructed and the family test below refuses the drive.
        if (controller) verdict = ofaStatusVerdict(controller, true);
        if (!verdict.available) return verdict;
        // A drive with no array controller to carry the command is not
        // supported either.
        if (!controller || !isCarrierFamily(*controller)) {
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED");
            verdict.setUnavailableComment("The operation is only supported for FW families SKALDOR and LODRIX");
        } else if (!drive->hasAttributeValue("ATTR_NAME_CARRIER_AUTHENTICATION_STATUS",
                                             "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK")) {
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CARRIER_AUTHENTICATION_STATUS_NOT_OK");
            verdict.setUnavailableComment(
                "The carrier authentication status is not OK - pPhysicalDriveStatus->bDriveAuthenticati");
        }
        return verdict;
    }
};

}  // namespace

Common::shared_ptr<Core::Device> carrierController(const Common::shared_ptr<Core::Device>& drive) {
    Common::shared_ptr<Core::Device> owner = findOwningController(drive);
    // The finder needs a device to start from, so an empty owner is handed back as the empty
    // answer.
    if (!owner) return owner;
    Core::DeviceFinder finder(owner);
    finder.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER"));
    return finder.find(Core::DeviceFinder::Subtree);
}

// Only a LUN device number is translated; other numbers pass unchanged. The cast keeps the low 16
// bits, which the command splits in two: 0x0105 goes out as low byte 0x05 and high byte 0x01.
std::uint16_t carrierDeviceNumber(Schema::PhysicalDrive& drive) {
    std::uint32_t number = drive.GetDeviceNumber();
    if (Schema::PhysicalDrive::IsLunDeviceNumber(number)) number = Schema::PhysicalDrive::LunDriveNumber(number);
    return static_cast<std::uint16_t>(number);
}

Core::OperationReturn WriteFlashDriveTessel::visit(Schema::PhysicalDrive& drive) {
    Core::OperationReturn result;
    FirmwareImage image;
    if (!readImageBuffer(*this, image, result)) return result;
    Common::shared_ptr<Core::Device> controller = carrierController(drive.GetParent());
    // The command is built on image.bytes(), so image has to stay in scope until the command has
    // been sent.
    FlashDriveTessel flash(carrierDeviceNumber(drive), image.bytes());
    // Without a controller the command fails as undeliverable.
    publishCommandStatus(flash, controller.get(), result);
    return result;
}

Common::shared_ptr<Core::Capability> WriteFlashDriveTessel::pCapabilityImpl(Common::shared_ptr<Core::Device>) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    root->add(firmwareFileNameArgument());
    return root;
}

Common::shared_ptr<Core::Filter> WriteFlashDriveTessel::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashDriveTesselFilter());
}

}  // namespace Operations
