/*
 * Decides whether an array controller is the one the platform boots from and records the answer on
 * it. The filter admits only controllers whose slot and subsystem id can be looked up; visit turns
 * both texts into numbers, asks the IPL table and sets the attribute. visit does not repeat the
 * filter's checks, so it relies on them having passed.
 */
#include "varn/operations/readers/read_array_controller_bootable_status.h"

#include "varn/common/text_helpers.h"
#include "varn/sysmod/ipl_table.h"

namespace Operations {

namespace {

const char* const kNotApplicable = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE";

}  // namespace

// For LODRIX "30" gives 3, while in another family it gives 30. A single character such as "3" is
// kept, since removing it would leave no number to read.
std::uint8_t bootSlotByte(const std::string& slot, const std::string& firmwareFamily) {
    std::string text = slot;
    if (firmwareFamily == "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_LODRIX" && text.size() > 1) text.pop_back();
    return Common::stringToUInt8(text);
}

Core::OperationReturn ReadArrayControllerBootableStatus::visit(Schema::ArrayController& controller) {
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    const std::uint8_t slot = bootSlotByte(controller.getAttributeString("ATTR_NAME_SLOT"),
                                           controller.getAttributeString("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY"));
    const auto id = static_cast<std::uint32_t>(Common::stringToInt(controller.getAttributeString("ATTR_NAME_SUBSYSTEM_ID")));
    const bool boots = Core::SysMod::IPLTable::IsBootController(slot, id);
    controller.setAttribute(Core::Attribute(
        "ATTR_NAME_IS_BOOT_CONTROLLER", boots ? "ATTR_VALUE_IS_BOOT_CONTROLLER_TRUE" : "ATTR_VALUE_IS_BOOT_CONTROLLER_FALSE"));
    return result;
}

Common::shared_ptr<Core::Filter> ReadArrayControllerBootableStatus::pFilterImpl() {
    class ReadArrayControllerBootableStatusFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn verdict;
            // The order of the tests picks the reason: a controller in a cabinet is refused as EV
            // not supported while the table is unavailable, and as not applicable otherwise. A
            // verdict that is given no reason lets the device through.
            if (!device || !device->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")) {
                verdict.setUnavailableReason(kNotApplicable);
            } else if (!Core::SysMod::IPLTable::IsAvailable()) {
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_EV_NOT_SUPPORTED");
            } else if (!device->hasAttribute("ATTR_NAME_SLOT") || !device->hasAttribute("ATTR_NAME_SUBSYSTEM_ID") ||
                       device->hasAttributeValue("ATTR_NAME_SLOT", "ATTR_VALUE_SLOT_UNKNOWN") ||
                       device->hasAttribute("ATTR_NAME_CABINET")) {
                verdict.setUnavailableReason(kNotApplicable);
            }
            return verdict;
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadArrayControllerBootableStatusFilter());
}

}  // namespace Operations
