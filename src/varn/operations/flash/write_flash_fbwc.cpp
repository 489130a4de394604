/*
 * Passes a firmware image for the write-cache module to its RAID controller, and offers this only
 * where such a module can be flashed. The filter settles the controller's state before it looks at
 * family and cache attributes. visit works on the controller it is given: it reads the buffer
 * arguments, sends one command and returns the published status.
 */
#include "varn/operations/flash/write_flash_fbwc.h"

#include "varn/commands/attached_device_flash_commands.h"
#include "varn/commands/publish_command_status.h"
#include "varn/core/device.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/flash/image_buffer_arguments.h"

namespace Operations {
namespace {

class WriteFlashFBWCFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn verdict = FilterControllerStatus().check(device);
        // The second check replaces the verdict, so it runs only after the first one passed;
        // otherwise the first refusal and its reason would be lost.
        if (verdict.available) verdict = ofaStatusVerdict(device, true);
        if (!verdict.available || !device) return verdict;
        // The chain goes from general to specific and sets one reason at most. A Lodrix controller
        // that supports the cache but has none installed passes the first two tests and is refused
        // as not installed.
        if (!device->hasAttributeValue("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY",
                                       "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_SKALDOR") &&
            !device->hasAttributeValue("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY",
                                       "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_LODRIX"))
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED");
        else if (!device->hasAttributeValue("ATTR_NAME_SKALDOR_CACHE_SUPPORTED",
                                            "ATTR_VALUE_SKALDOR_CACHE_SUPPORTED_TRUE"))
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_WRITE_CACHE_NOT_SUPPORTED");
        else if (!device->hasAttributeValue("ATTR_NAME_SKALDOR_CACHE_INSTALLED",
                                            "ATTR_VALUE_SKALDOR_CACHE_INSTALLED_TRUE"))
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_WRITE_CACHE_NOT_INSTALLED");
        return verdict;
    }
};

}  // namespace

Core::OperationReturn WriteFlashFBWC::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    FirmwareImage image;
    // When the buffer arguments are refused, the reason is already in result and no command is
    // sent.
    if (!readImageBuffer(*this, image, result)) return result;
    FlashFBWC flash(image.bytes());
    publishCommandStatus(flash, &controller, result);
    return result;
}

Common::shared_ptr<Core::Capability> WriteFlashFBWC::pCapabilityImpl(Common::shared_ptr<Core::Device>) {
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    root->add(firmwareFileNameArgument());
    return root;
}

Common::shared_ptr<Core::Filter> WriteFlashFBWC::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteFlashFBWCFilter());
}

}  // namespace Operations
