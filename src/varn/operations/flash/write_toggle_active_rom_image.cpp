/*
 * Has a RAID controller switch its active ROM image with one command, behind a filter that decides
 * whether the operation is available for a device. The visitor only sends the command and hands
 * back the result that publishCommandStatus filled in; the conditions live in the filter object
 * that pFilterImpl creates.
 */
#include "varn/operations/flash/write_toggle_active_rom_image.h"

#include "varn/commands/controller_firmware_commands.h"
#include "varn/commands/publish_command_status.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/flash/flash_operation_frame.h"

namespace Operations {
namespace {

class WriteToggleActiveRomImageFilter : public Core::Filter {
public:
    Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
        // Each later check runs only while the verdict is still available, so the reason returned
        // comes from the first check that refuses.
        Core::FilterReturn verdict = FilterControllerStatus().check(device);
        if (verdict.available) verdict = FilterOFAStatus(true).check(device);
        if (verdict.available && device &&
            device->hasAttributeValue("ATTR_NAME_RECOVERY_ROM_SUPPORTED", "ATTR_VALUE_RECOVERY_ROM_SUPPORTED_FALSE"))
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_RECOVERY_ROM_NOT_SUPPORTED");
        return verdict;
    }
};

}  // namespace

Core::OperationReturn WriteToggleActiveRomImage::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result;
    ToggleActiveRom toggle;
    publishCommandStatus(toggle, &controller, result);
    return result;
}

Common::shared_ptr<Core::Filter> WriteToggleActiveRomImage::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteToggleActiveRomImageFilter());
}

}  // namespace Operations
