/*
 * Activates firmware already downloaded to a SEP by sending a single mode 0Fh command, and filters
 * the devices for which this is offered. The model and revision rules are applied in the filter,
 * while the visit only sends the command and returns its status.
 */
#include "varn/operations/flash/write_reset_sep.h"

#include "varn/commands/flash_ses_firmware.h"
#include "varn/commands/publish_command_status.h"
#include "varn/core/device.h"
#include "varn/operations/discovery/controller_state_filters.h"
#include "varn/operations/flash/flash_operation_frame.h"
#include "varn/operations/flash/sep_controller_firmware_rules.h"
#include "varn/operations/flash/sep_product_tables.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {
namespace {

using DevicePtr = Common::shared_ptr<Core::Device>;

class WriteResetSEPFilter : public SepOwnerFilter {
protected:
    Core::FilterReturn judge(const DevicePtr& device, const DevicePtr& owner) override {
        const bool ownerIsAdapter = owner->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_HBA");
        Core::FilterReturn verdict = FilterOFAStatus(true).check(owner);
        // Replaces the first verdict, so it runs only if no activation stood in the way.
        if (verdict.available && !ownerIsAdapter) verdict = FilterControllerStatus().check(owner);
        if (!verdict.available || !device->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_SEP")) return verdict;
        // The first rule that fails gives the reason: a model that cannot be reset is reported as
        // such even when its firmware is also too old.
        if (!supportsSepReset(device)) {
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_SEP_CANNOT_BE_RESET");
        } else if (!meetsMinimumFirmwareRevision(device)) {
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION");
        } else if (!ownerIsAdapter && !admitsSepReset(controllerFirmwareOf(arrayControllerFrom(owner).get()))) {
            verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE");
        }
        return verdict;
    }
};

}  // namespace

Core::OperationReturn WriteResetSEP::visit(Schema::SEP& sep) {
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    FlashSESFirmware activate(0x0F, nullptr, 0, 4096, 0);
    // Has to be set before the command is handed over, since its retry pauses run on this clock.
    activate.setClock(*clock_);
    publishCommandStatus(activate, static_cast<SCSIDevice*>(&sep), result);
    return result;
}

Common::shared_ptr<Core::Filter> WriteResetSEP::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new WriteResetSEPFilter());
}

}  // namespace Operations
