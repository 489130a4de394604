/*
 * Rebuilds what is known about a storage enclosure from a single bus-parameter reply. The visit
 * clears the listed attributes, looks up the owning controller and calls publishEnclosureBoxInfo,
 * whose outcome it drops. That function passes a series of checks before a chain of publishers
 * fills the enclosure from the same reply bytes. Because clearing comes first, stopping at a check
 * leaves no stale values from this list.
 */
#include "varn/operations/readers/read_storage_enclosure_info.h"

#include "varn/commands/controller_command.h"
#include "varn/common/text_helpers.h"
#include "varn/operations/readers/classify_enclosure_product_id.h"
#include "varn/operations/readers/enclosure_box_info.h"
#include "varn/schema/publishing_and_tree_search.h"

namespace Operations {

namespace {

// ATTR_NAME_BOX_INDEX must stay out of this list: it is the input of the read, and without it
// publishEnclosureBoxInfo returns before sending the command.
const char* const kRefreshed[] = {
    "ATTR_NAME_FAN_STATUS",          "ATTR_NAME_POWER_SUPPLY_STATUS",
    "ATTR_NAME_TEMPERATURE_STATUS",  "ATTR_NAME_STATUS",
    "ATTR_NAME_LOCATION",            "ATTR_NAME_PORT",
    "ATTR_NAME_BOX",                 "ATTR_NAME_PRODUCT_ID",
    "ATTR_NAME_VENDOR_ID",           "ATTR_NAME_FIRMWARE_REVISION",
    "ATTR_NAME_MARKETING_NAME",      "ATTR_NAME_MULTI_DOMAIN_STATUS",
    "ATTR_NAME_MULTI_DOMAIN_PATHS",  "ATTR_NAME_BACKPLANE_PIC_PRESENT",
    "ATTR_NAME_BACKPLANE_PIC_APPLICATION_FW_VERSION", "ATTR_NAME_BACKPLANE_PIC_BOOTLOADER_FW_VERSION",
    "ATTR_NAME_BACKPLANE_PIC_IN_BOOTLOADER", "ATTR_NAME_BACKPLANE_PIC_PRODUCT_NAME",
};

}  // namespace

Core::OperationReturn publishEnclosureBoxInfo(Schema::ArrayController& controller, Schema::StorageEnclosure& enclosure) {
    Core::OperationReturn result;
    if (!enclosure.hasAttribute("ATTR_NAME_BOX_INDEX")) return result;
    const std::uint8_t boxIndex = Common::stringToUInt8(enclosure.getAttributeString("ATTR_NAME_BOX_INDEX"));
    SenseControllerCommand<SenseBusParametersTrait> busParameters(boxIndex, 0, 0);
    if (!busParameters.execute(controller)) return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    // Judged on the bytes received, while the publishers below get dataLength(). A refusal here is
    // a failure, whereas a box found absent afterwards is a success with nothing published.
    if (!enclosureBoxPresenceHeld({busParameters.data(), busParameters.receivedLength()}))
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    const Schema::ReplyBytes box(busParameters.data(), busParameters.dataLength());
    if (!enclosureBoxPresent(box)) return result;
    // Read once so that location and multi-domain paths use the same connector naming.
    const bool longNames = controller.isTrue("ATTR_NAME_LONG_CONNECTOR_NAMES_SUPPORTED");
    publishEnclosureHealth(enclosure, box);
    publishEnclosureLocation(enclosure, box, longNames);
    publishMultiDomainInfo(enclosure, box, longNames, controller.isTrue("ATTR_NAME_DUAL_DOMAIN_ENABLED"));
    publishEnclosureIds(enclosure, box);
    publishBackplaneInfo(enclosure, box, controller.SharedThis());
    // Receives the enclosure but not the reply, so whatever it needs must already be on the
    // enclosure. Keep it after the publishers.
    getEnclosureMarketingName(enclosure.SharedThis());
    return result;
}

Common::shared_ptr<Core::Filter> ReadStorageEnclosureInfo::pFilterImpl() {
    class ReadStorageEnclosureInfoFilter : public Core::Filter {
        Core::FilterReturn apply(Common::shared_ptr<Core::Device> device) override {
            Core::FilterReturn verdict;
            Common::shared_ptr<Core::Device> owner = findOwningController(device);
            // The owner is tested first, so an enclosure without one is reported unavailable
            // instead of being dereferenced.
            if (!owner || !owner->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER"))
                verdict.setUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_IMPLEMENTED");
            return verdict;
        }
    };
    return Common::shared_ptr<Core::Filter>(new ReadStorageEnclosureInfoFilter());
}

Core::OperationReturn ReadStorageEnclosureInfo::visit(Schema::StorageEnclosure& enclosure) {
    Core::OperationReturn result;
    for (const char* name : kRefreshed) enclosure.removeAttribute(name);
    Common::shared_ptr<Core::Device> owner = findOwningController(enclosure.SharedThis());
    auto* controller = dynamic_cast<Schema::ArrayController*>(owner.get());
    // A null owner gives a null controller, so the && also guards the owner-> call. The local
    // owner pointer keeps the controller alive during the publishing.
    if (controller != nullptr && owner->hasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER"))
        publishEnclosureBoxInfo(*controller, enclosure);
    return result;
}

}  // namespace Operations
