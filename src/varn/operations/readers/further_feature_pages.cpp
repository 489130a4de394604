/*
 * Turns single bits, bytes and words of five feature pages into controller attributes. Each reader
 * fetches its page through one helper that yields an empty reply when feature pages are not in
 * use, so the not-reported case takes the same path as a page with zero fields. Software RAID
 * alone has a second source, the identify reply.
 */
#include "varn/operations/readers/further_feature_pages.h"

#include "varn/operations/readers/controller_reader_support.h"

namespace Operations {

namespace {

// The empty reply spares the callers a branch of their own, because fields read from it come out
// as 0 or false.
Schema::ReplyBytes page(Schema::ReplyBytes featurePages, bool inUse, std::uint8_t number, std::uint8_t subpage) {
    return inUse ? Schema::ArrayController::FindFeaturePage(featurePages, number, subpage) : Schema::ReplyBytes();
}

}  // namespace

void publishSoftwareRAID(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                         Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    // The in-use flag alone picks the source: when it is set and page 10/1 is absent, the answer
    // is false and identify bit 26 is not consulted.
    bool softwareRaid = featurePagesInUse ? replyBit(page(featurePages, true, 10, 1), 4, 0)
                                          : replyDwordBit(identify, 184, 26);
    setYesNo(controller, "ATTR_NAME_IS_SOFTWARE_RAID", softwareRaid);
}

void publishRebootReasonSupport(Schema::ArrayController& controller, Schema::ReplyBytes,
                                Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    Schema::ReplyBytes p = page(featurePages, featurePagesInUse, 14, 4);
    setYesNo(controller, "ATTR_NAME_CONTROLLER_SUPPORTS_REBOOT_REASONS", replyBit(p, 4, 1));
    setYesNo(controller, "ATTR_NAME_CONTROLLER_SUPPORTS_MARKETING_REV_MINOR_FIELD", replyBit(p, 4, 2));
}

void publishNVMeSupport(Schema::ArrayController& controller, Schema::ReplyBytes,
                        Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    Schema::ReplyBytes p = page(featurePages, featurePagesInUse, 13, 1);
    bool nvme = replyBit(p, 4, 0);
    setYesNo(controller, "ATTR_NAME_CONTROLLER_SUPPORTS_NVME", nvme);
    // Configuration support and the maximum strip size have a meaning only with NVMe support, so
    // they are written past this point only.
    if (!nvme) return;
    bool configuration = replyBit(p, 4, 1);
    setYesNo(controller, "ATTR_NAME_CONTROLLER_SUPPORTS_NVME_CONFIGURATION", configuration);
    if (configuration)
        controller.setAttribute(
            Core::Attribute("ATTR_NAME_NVME_MAX_STRIPSIZE_KB", Core::AttributeValue(Schema::replyWord(p, 6))));
}

void publishManufacturingDataFormat(Schema::ArrayController& controller, Schema::ReplyBytes,
                                    Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    Schema::ReplyBytes p = page(featurePages, featurePagesInUse, 14, 8);
    // Only the exact value 1 selects OEM1; 0, 2 or an absent page all give the default format.
    controller.setAttribute(Core::Attribute("ATTR_NAME_CONTROLLER_MANUFACTURING_DATA_FORMAT",
                                            Schema::replyByte(p, 4) == 1
                                                ? "ATTR_VALUE_CONTROLLER_MANUFACTURING_DATA_FORMAT_OEM1"
                                                : "ATTR_VALUE_CONTROLLER_MANUFACTURING_DATA_FORMAT_DEFAULT"));
}

void publishIdPhysDriveInfoSupport(Schema::ArrayController& controller, Schema::ReplyBytes,
                                   Schema::ReplyBytes featurePages, bool featurePagesInUse) {
    setYesNo(controller, "ATTR_NAME_ID_PHYS_DRIVE_INFO_SUPPORTED",
             replyBit(page(featurePages, featurePagesInUse, 14, 15), 4, 0));
}

}  // namespace Operations
